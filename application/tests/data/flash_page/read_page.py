"""Reads player pages as a browser would: Python's HTML parser for the page,
node for the markup its script writes. Arguments: pairs of a page and a file
holding the expected name (UTF-8). Prints for each page, in order, one line
each: the page's start tags, the written markup's start tags, whether the
title and the embedded object's name are the expected name, the embed's
source and start variables, and the alternative text. One node process
runs every page's script, each in a context of its own."""
import html.parser
import json
import re
import subprocess
import sys


class Tags(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.title = None
        self.in_title = False
        self.scripts = []
        self.in_script = False

    def handle_starttag(self, tag, attrs):
        self.tags.append([tag, dict(attrs)])
        self.in_title = tag == "title"
        self.in_script = tag == "script"
        if self.in_script:
            self.scripts.append("")

    def handle_endtag(self, tag):
        self.in_title = False
        self.in_script = False

    def handle_data(self, data):
        if self.in_title:
            self.title = (self.title or "") + data
        if self.in_script:
            self.scripts[-1] += data


# Runs each program in a fresh context of one node process; the list each
# leaves in out, in order.
RUNNER = """
const vm = require("vm");
const programs = JSON.parse(require("fs").readFileSync(0, "utf8"));
process.stdout.write(JSON.stringify(programs.map((p) => vm.runInNewContext("var out = [];\\n" + p + "\\nout", {}))));
"""


def script_of(page):
    """The page's last script, changed to collect what it writes."""
    program = page.scripts[-1].strip()
    if program.startswith("<!--"):
        program = program[4:]
    program = re.sub(r"(?s)var hasRightVersion.*?var oeTags = ", "var oeTags = ", program, count=1)
    program = program.replace("document.write(oeTags);", "out.push(oeTags);")
    program = program.replace("document.write(alternateContent);", "out.push(alternateContent);")
    return program.replace("} else {", "{", 1)


def main():
    pairs = list(zip(sys.argv[1::2], sys.argv[2::2]))
    pages = []
    for path, _ in pairs:
        page = Tags()
        page.feed(open(path, "rb").read().decode("iso-8859-1"))
        page.close()
        pages.append(page)
    # The scripts' two texts, computed by a JavaScript engine.
    run = subprocess.run(["node", "-e", RUNNER], input=json.dumps([script_of(page) for page in pages]),
                         capture_output=True, text=True, check=True)
    for page, (_, name_file), (written, alternate) in zip(pages, pairs, json.loads(run.stdout)):
        inner = Tags()
        inner.feed(written)
        inner.close()
        name = open(name_file, "rb").read().decode("utf-8", "surrogateescape")
        embed = [attrs for tag, attrs in inner.tags if tag == "embed"]
        embed = embed[0] if embed else {}
        print("tags=" + ",".join(tag for tag, _ in page.tags))
        print("written=" + ",".join(tag for tag, _ in inner.tags))
        print("title=" + ("ok" if page.title == name else "bad " + repr(page.title)))
        print("name=" + ("ok" if embed.get("name") == name else "bad " + repr(embed.get("name"))))
        print("src=" + embed.get("src", ""))
        print("flashvars=" + embed.get("flashvars", ""))
        print("alternate=" + alternate)


main()
