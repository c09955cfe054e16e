#!/usr/bin/env python3
"""Sums up ctest's JUnit reports: one line per build, each skipped test with
its reason, each failed test with its first reason, then the closing line
    velk: N passed, M failed, K skipped
Usage: test_summary.py [--note TEXT]... NAME=REPORT.xml...
A note (a build that failed, a fuzz finding) is printed before the closing
line and fails the run. Exit status 1 when anything failed, a report is
missing, or a build ran no test at all; else 0."""
import re
import sys
import xml.etree.ElementTree as ET


def reason(out):
    """Why a test skipped: GoogleTest's message after "FILE:LINE: Skipped",
    else the last lines a shell test printed before its exit 77."""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if re.search(r':\d+: Skipped$', line):
            why = []
            for later in lines[i + 1:]:
                if later.startswith('[  SKIPPED ]'):
                    break
                why.append(later.strip())
            return ' / '.join(w for w in why if w) or '(no reason given)'
    said = [l.strip() for l in lines if l.strip()]
    return ' / '.join(said[-2:]) or '(no reason given)'


def first_failure(out):
    """Why a test failed, in one line: GoogleTest's first failing assertion
    ("FILE:LINE: Failure" and what follows it), else a shell test's first
    "FAIL" line, else the first line it printed."""
    lines = [l.rstrip() for l in out.splitlines()]
    for i, line in enumerate(lines):
        m = re.search(r'([^/\s]+:\d+): Failure$', line)
        if m:
            said = []
            for later in lines[i + 1:]:
                if not later.strip() or later.startswith('[  FAILED  ]') or re.search(r':\d+: Failure$', later):
                    break
                said.append(later.strip())
                if len(said) == 3:
                    break
            return cut(m.group(1) + ': ' + ' '.join(said))
    for line in lines:
        if line.lstrip().startswith('FAIL'):
            return cut(line.strip())
    for line in lines:
        if line.strip() and not line.startswith(('[==========]', '[----------]', '[ RUN      ]', 'Running main()',
                                                  'Note: Google Test filter')):
            return cut(line.strip())
    return ''


def cut(text, width=160):
    return text if len(text) <= width else text[:width - 1] + '…'


def short(name):
    return name.split('  # GetParam()')[0]


def main(argv):
    notes, reports = [], []
    args = iter(argv)
    for a in args:
        if a == '--note':
            notes.append(next(args))
        else:
            name, _, path = a.partition('=')
            reports.append((name, path))
    totals = [0, 0, 0]
    lines, skipped, failed = [], {}, []
    bad = bool(notes)
    for build, path in reports:
        try:
            cases = ET.parse(path).getroot().iter('testcase')
        except (OSError, ET.ParseError) as e:
            lines.append(f'{build}: no test report ({e.__class__.__name__}: {e})')
            bad = True
            continue
        n = [0, 0, 0]
        for c in cases:
            name = short(c.get('name', '?'))
            skip = c.find('skipped')
            msg = skip.get('message', '') if skip is not None else ''
            out = c.findtext('system-out') or ''
            if c.get('status') == 'run':
                n[0] += 1
            elif c.get('status') == 'notrun' and (msg.startswith('SKIP_') or msg == 'Disabled'):
                n[2] += 1
                why = 'disabled' if msg == 'Disabled' else reason(out)
                skipped.setdefault((name, why), []).append(build)
            else:
                n[1] += 1
                why = first_failure(out)
                if msg and msg != 'Failed':
                    why = f'{msg}: {why}' if why else msg
                if not why:  # ctest's report does not say "Timeout"
                    why = f'no output in {float(c.get("time") or 0):.0f} s'
                failed.append(f'{name} ({build})' + (f': {why}' if why else ''))
        lines.append(f'{build}: {n[0]} passed, {n[1]} failed, {n[2]} skipped')
        if n[0] + n[1] == 0:
            lines.append(f'{build}: no test ran')
            bad = True
        totals = [t + x for t, x in zip(totals, n)]
    for (name, why), builds in sorted(skipped.items()):
        print(f'skipped ({", ".join(builds)}): {name}: {why}')
    for f in failed:
        print(f'FAILED: {f}')
    for l in lines + notes:
        print(l)
    print(f'velk: {totals[0]} passed, {totals[1]} failed, {totals[2]} skipped')
    return 1 if bad or totals[1] or not reports else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
