// Reads a workbook back with Python's zipfile and ElementTree, an implementation independent of
// ours: every part must open and parse, and the first sheet's frozen pane and cells come back as
// JSON. Tests skip this check when python3 is absent.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "base/json.h"

namespace xlsx_test {

inline bool python_available() { return std::system("python3 -c 'import zipfile, xml.etree.ElementTree' >/dev/null 2>&1") == 0; }

// {"sheets":[{"name","state"}...],"pane":{"ySplit","topLeftCell","state"} or null,"cells":{"A1":text...},
//  "bold_header_style":bool} of the workbook's first sheet; none when Python refused the file.
inline std::optional<base::json::Value> read_with_python(const std::string& workbook) {
  testing_support::TempDir dir;
  const std::string book = dir.file("book.xlsx"), script = dir.file("read.py"), out = dir.file("out.json");
  std::ofstream(book, std::ios::binary) << workbook;
  std::ofstream(script) << R"PY(
import json, sys, zipfile
import xml.etree.ElementTree as ET
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
parts = {n: ET.fromstring(z.read(n)) for n in z.namelist() if n.endswith('.xml') or n.endswith('.rels')}
wb = parts['xl/workbook.xml']
sheets = [{'name': s.get('name'), 'state': s.get('state') or '', 'rid': s.get(R + 'id')} for s in wb.iter(M + 'sheet')]
ws = parts['xl/worksheets/sheet1.xml']
pane = ws.find(M + 'sheetViews/' + M + 'sheetView/' + M + 'pane')
cells = {}
for c in ws.iter(M + 'c'):
    t = c.find(M + 'is/' + M + 't')
    cells[c.get('r')] = {'text': t.text or '' if t is not None else '', 's': c.get('s'), 't': c.get('t')}
json.dump({'sheets': sheets,
           'pane': None if pane is None else dict(pane.attrib),
           'cells': cells,
           'widths': [c.get('width') for c in ws.iter(M + 'col')]},
          open(sys.argv[2], 'w', encoding='utf-8'), ensure_ascii=False)
)PY";
  const std::string cmd = "python3 '" + script + "' '" + book + "' '" + out + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = base::json::parse(ss.str());
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace xlsx_test
