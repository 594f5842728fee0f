"""Reads the document a browser built from a player page (chromium's
--dump-dom). Arguments: the dumped document, a file holding the expected
name (UTF-8). Prints one line each: the start tags, whether the title is the
expected name, and how often the body shows the missing-player message."""
import html.parser
import sys

MESSAGE = "The Macromedia Flash Player 9 is needed to view this content."


class Document(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.title = ""
        self.open = []
        self.shown = ""

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.open.append(tag)

    def handle_endtag(self, tag):
        if tag in self.open:
            del self.open[len(self.open) - 1 - self.open[::-1].index(tag):]

    def handle_data(self, data):
        where = self.open[-1] if self.open else ""
        if where == "title":
            self.title += data
        elif where not in ("script", "noscript", "head"):
            self.shown += data


def main():
    document = Document()
    document.feed(open(sys.argv[1], encoding="utf-8").read())
    document.close()
    name = open(sys.argv[2], "rb").read().decode("utf-8")
    print("tags=" + ",".join(document.tags))
    print("title=" + ("ok" if document.title == name else "bad " + repr(document.title)))
    print("message=" + str(document.shown.count(MESSAGE)))


main()
