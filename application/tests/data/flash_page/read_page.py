"""Reads a player page as a browser would: Python's HTML parser for the page,
node for the markup its script writes. Arguments: the page, a file holding
the expected name (UTF-8). Prints one line each: the page's start tags, the
written markup's start tags, whether the title and the embedded object's
name are the expected name, the embed's source and start variables, and
the alternative text."""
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


def main():
    text = open(sys.argv[1], "rb").read().decode("iso-8859-1")
    page = Tags()
    page.feed(text)
    page.close()
    last = page.scripts[-1]
    # The script's two texts, computed by a JavaScript engine.
    program = last.strip()
    if program.startswith("<!--"):
        program = program[4:]
    program = re.sub(r"(?s)var hasRightVersion.*?var oeTags = ", "var oeTags = ", program, count=1)
    program = program.replace("document.write(oeTags);", "out.push(oeTags);")
    program = program.replace("document.write(alternateContent);", "out.push(alternateContent);")
    program = program.replace("} else {", "{", 1)
    script = "var out = [];\n" + program + "\nprocess.stdout.write(JSON.stringify(out));\n"
    run = subprocess.run(["node", "-e", script], capture_output=True, text=True, check=True)
    written, alternate = json.loads(run.stdout)
    inner = Tags()
    inner.feed(written)
    inner.close()
    name = open(sys.argv[2], "rb").read().decode("utf-8", "surrogateescape")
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
