#!/usr/bin/env python3
# Writes the table of named character references (the WHATWG list Python
# carries) as a sorted C++ array: name without "&" and ";", then UTF-8.
import sys
from html.entities import html5

rows = sorted((k[:-1], v) for k, v in html5.items() if k.endswith(';'))
with open(sys.argv[1], 'w', encoding='utf-8') as out:
    out.write('// Generated at build time; do not edit.\n#pragma once\n#include <string_view>\n')
    out.write('namespace orvo::preview::entities {\n')
    out.write('struct Named { std::string_view name; std::string_view text; };\n')
    out.write('inline constexpr Named kNamed[] = {\n')
    for name, text in rows:
        data = ''.join('\\x%02x' % b for b in text.encode('utf-8'))
        out.write('  {"%s", "%s"},\n' % (name, data))
    out.write('};\n}\n')
