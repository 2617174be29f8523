#!/usr/bin/python3
"""Checks that doc/building.md's "Where the code lives" names every source
file of the project, and names no file that is gone.

A file counts as named when the section holds, in backticks, its path, its
file name or its stem (`live_radio` names live_radio.h and live_radio.cpp).
Seed corpora of the fuzzers are data, not sources. In the other direction,
every name in backticks that reads as a file (it has one of the sources'
extensions) or as a module (lower case words joined by underscores) must
be some tracked file's name or stem.
Usage: check_code_map.py [PROJECT_ROOT]"""
import os
import re
import subprocess
import sys

SOURCE_FOLDERS = ('src/', 'tests/', '.ci/', 'tools/', 'benchmarks/', 'web/')
EXTENSIONS = ('.cpp', '.h', '.py', '.sh', '.js', '.mjs', '.html', '.css', '.sf3',
              '.json', '.svg', '.webmanifest')
HEADING = '## Where the code lives'


def section(text):
    """The section's text, up to the next heading of its level or above."""
    begin = text.find(HEADING)
    if begin < 0:
        return None
    rest = text[begin + len(HEADING):]
    end = re.search(r'^#{1,2} ', rest, re.MULTILINE)
    return rest[:end.start()] if end else rest


def is_source(path):
    if not path.startswith(SOURCE_FOLDERS):
        return False
    return not any(part == 'corpus' or part.endswith('_corpus') for part in path.split('/')[:-1])


def stem(name):
    return name.split('.', 1)[0] if not name.startswith('.') else name


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    files = subprocess.run(['git', '-C', root, 'ls-files', '-z'], check=True,
                           capture_output=True).stdout.decode().split('\0')
    files = [f for f in files if f]
    with open(os.path.join(root, 'doc/building.md'), encoding='utf-8') as doc:
        text = section(doc.read())
    if text is None:
        sys.exit(f'check_code_map: doc/building.md has no section "{HEADING}"')
    names = set(re.findall(r'`([^`\n]+)`', text))
    problems = []
    for path in files:
        if not is_source(path):
            continue
        base = os.path.basename(path)
        if not {path, base, stem(base)} & names:
            problems.append(f'{path} is not named')
    known = set()
    for path in files:
        base = os.path.basename(path)
        known.update({path, base, stem(base)})
    for name in sorted(names):
        looks_like_file = name.endswith(EXTENSIONS) and '*' not in name
        looks_like_module = re.fullmatch(r'[a-z0-9]+(_[a-z0-9]+)+', name) is not None
        if (looks_like_file or looks_like_module) and name not in known:
            problems.append(f'`{name}` names no file of the project')
    for problem in problems:
        print(f'doc/building.md, "Where the code lives": {problem}', file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f'doc/building.md names every one of the {sum(map(is_source, files))} source files')


if __name__ == '__main__':
    main()
