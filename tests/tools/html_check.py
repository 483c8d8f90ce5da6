#!/usr/bin/python3
"""Parses each HTML file named with html5lib in its strict mode, which stops at the first thing the
HTML standard calls a parse error; prints each file that fails with the error and its place, and ends
with exit code 1 if any did."""
import sys

import html5lib

failed = 0
for name in sys.argv[1:]:
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        with open(name, 'rb') as page:
            parser.parse(page, transport_encoding='utf-8')
    except Exception as error:  # html5lib raises ParseError, or a decoding error
        failed += 1
        print(f'{name}: {parser.errors[:1] or error}')
sys.exit(1 if failed else 0)
