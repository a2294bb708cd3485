/*
 * Checks the xlsx reader layer by layer: container, parts, choice of sheet, rows, entities, dates
 * and base64. build_zip turns RawEntry records into archive bytes, and read_book takes such bytes
 * the whole way: wanted parts are unpacked, prefixes stripped, shared strings collected, the first
 * sheet found and its rows read. texts then reduces rows to plain strings for comparison. Tests of
 * a single layer skip that path and hand XML fragments straight to the reader function, so a
 * failure there points at one step. Helpers and constants share no mutable state, so the order of
 * the tests does not matter.
 */
#include "xlsx/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xlsx/base64.h"
#include "xlsx/writer.h"
#include "zip/zip.h"

namespace {

// A hand-made container, so tests can state sizes, methods and comments a writer would not.
struct RawEntry {
  std::string name;
  std::string payload;            // the bytes as stored in the archive
  // ZIP's number for the packing: 0 is stored, 8 is deflate. Nothing ties it to the payload, so a
  // test can set a number that does not fit the bytes.
  std::uint16_t method = 0;
  std::uint32_t declared = 0;     // uncompressed size in the central directory
};

// Appends the low 16 bits, low byte first as ZIP wants. Higher bits are dropped, so 0x12345
// becomes the bytes 45 23.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
// The low half goes first, so 0x06054B50 would come out as 50 4B 05 06.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

RawEntry stored(std::string name, std::string data) {
  // Read before data is moved from; after the move the length would no longer be reliable.
  const auto size = static_cast<std::uint32_t>(data.size());
  return {std::move(name), std::move(data), 0, size};
}
// ZIP's method 8 holds bare deflate data without a zlib or gzip wrapper. The declared size is that
// of the plain data, not of the packed payload.
RawEntry deflated(std::string name, const std::string& data) {
  return {std::move(name), zip::raw_deflate(data).value(), 8, static_cast<std::uint32_t>(data.size())};
}

// Local headers with their payloads go to one buffer and directory records to another in the same
// pass; the two are then joined and closed by the end record and the comment.
std::string build_zip(const std::vector<RawEntry>& entries, const std::string& comment = "") {
  std::string out, central;
  for (const auto& e : entries) {
    // Taken before the local header is appended, because the directory record must point at the
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    out += "PK\x03\x04";
    put16(out, 20), put16(out, 0), put16(out, e.method), put16(out, 0), put16(out, 0);
    // The CRC is written as zero here and in the directory record, so a reader that compared it
    // would refuse these archives. The packed size is the payload's true length, while the plain
    // size is whatever the entry declares.
    put32(out, 0), put32(out, static_cast<std::uint32_t>(e.payload.size())), put32(out, e.declared);
    put16(out, static_cast<std::uint32_t>(e.name.size())), put16(out, 0);
    out += e.name + e.payload;
    central += "PK\x01\x02";
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, e.method), put16(central, 0),
        put16(central, 0);
    put32(central, 0), put32(central, static_cast<std::uint32_t>(e.payload.size())), put32(central, e.declared);
    put16(central, static_cast<std::uint32_t>(e.name.size())), put16(central, 0), put16(central, 0);
    // Disk number and attributes stay zero; the last field leads back to the entry's local header.
    put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
    central += e.name;
  }
  // Must be read before the directory is appended, as it is the offset where the directory starts.
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  // Both disk numbers are zero, and the entry count appears twice, for this disk and in total.
  put16(out, 0), put16(out, 0), put16(out, static_cast<std::uint32_t>(entries.size())),
      put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size())), put32(out, central_at);
  // The length is a 16-bit field, so a comment can have at most 65,535 bytes.
  put16(out, static_cast<std::uint32_t>(comment.size()));
  return out + comment;
}

// The first tab uses rId2 and the second rId1. A reader that picked the lowest relationship id, or
// skipped hidden tabs, would end up on the wrong sheet.
constexpr const char* kWorkbook =
    R"(<?xml version="1.0"?><x:workbook xmlns:x="m" xmlns:r="rel"><x:sheets>)"
    R"(<x:sheet name="Hidden" sheetId="1" state="hidden" r:id="rId2"/><x:sheet name="B" sheetId="2" r:id="rId1"/>)"
    R"(</x:sheets></x:workbook>)";
// Only rId2 varies, and the first tab of kWorkbook uses it, so target decides which part is the
// first sheet.
std::string rels(const std::string& target) {
  return R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml" Type="t"/>)"
         R"(<Relationship Id="rId2" Target=")" + target + R"(" Type="t"/></Relationships>)";
}

// The default limits are 1000 rows and 100 columns, with the refusal of overlong cells off. The
// book must hold the sheet part that is finally chosen, since the lookup result is dereferenced.
std::vector<xlsx::SheetRow> read_book(const std::string& bytes, const xlsx::SheetLimits& limits = {1000, 100, false}) {
  auto parts = xlsx::read_xlsx_parts(bytes, xlsx::xlsx_part_wanted);
  EXPECT_TRUE(parts) << parts.error();
  // EXPECT_TRUE lets the function go on after a failure, so this return keeps the missing parts
  // from being used.
  if (!parts) return {};
  std::vector<std::string> shared;
  if (auto strings = xlsx::find_xlsx_part(*parts, "xl/sharedStrings.xml")) {
    shared = xlsx::read_shared_strings(xlsx::strip_xml_prefixes(*strings));
  }
  // Falls back to the usual first part when the workbook and its relations do not lead to a sheet.
  auto sheet = xlsx::first_sheet_part(*parts).value_or("xl/worksheets/sheet1.xml");
  auto rows = xlsx::read_sheet_rows(xlsx::strip_xml_prefixes(*xlsx::find_xlsx_part(*parts, sheet)), shared, limits);
  EXPECT_TRUE(rows) << rows.error();
  // A refused sheet has already failed the test above; the empty list lets the caller's
  // comparisons still run.
  return rows.value_or(std::vector<xlsx::SheetRow>{});
}

// Row numbers, cell types, formulas and styles are lost here, so tests that care about them look
// at the rows themselves.
std::vector<std::vector<std::string>> texts(const std::vector<xlsx::SheetRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) {
    auto& cells = out.emplace_back();
    for (const auto& cell : row.cells) cells.push_back(cell.text);
  }
  return out;
}

// As a spreadsheet program writes it: prefixed elements, shared strings with rich text and a
// phonetic run, a number, a boolean, a formula and an inline string.
constexpr const char* kSharedStrings =
    R"(<x:sst xmlns:x="m" count="3"><x:si><x:t>工號</x:t></x:si>)"
    R"(<x:si><x:r><x:t>ab</x:t></x:r><x:r><x:rPr><x:b/></x:rPr><x:t xml:space="preserve">cd</x:t></x:r>)"
    R"(<x:rPh sb="0" eb="1"><x:t>フリ</x:t></x:rPh><x:phoneticPr fontId="1"/></x:si><x:si/></x:sst>)";
// C1 asks for shared string 7 although the table has three, the row numbers jump from 1 to 10, and
// the last row and its cell carry no reference at all.
constexpr const char* kSheet =
    R"(<x:worksheet xmlns:x="m"><x:sheetData><x:row r="1" spans="1:4"><x:c r="A1" t="s"><x:v>0</x:v></x:c>)"
    R"(<x:c r="B1" t="s"><x:v>1</x:v></x:c><x:c r="C1" t="s"><x:v>7</x:v></x:c></x:row>)"
    R"(<x:row r="10"><x:c r="A10"><x:v>45291</x:v></x:c><x:c r="B10" t="b"><x:v>1</x:v></x:c>)"
    R"(<x:c r="C10"><x:f>A10+1</x:f><x:v>45292</x:v></x:c><x:c r="D10" t="inlineStr"><x:is><x:t>a&amp;lt;b</x:t></x:is></x:c></x:row>)"
    R"(<x:row><x:c t="b"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>)";

// sheet1.xml is an empty decoy: the rows can only come from sheet2.xml, reached through the hidden
// first tab and an absolute target.
TEST(XlsxReader, ReadsPrefixedSheetWithSharedStringsAndHiddenFirstSheet) {
  const std::string book = build_zip({deflated("[Content_Types].xml", "<Types/>"),
                                      deflated("xl/workbook.xml", kWorkbook),
                                      deflated("xl/_rels/workbook.xml.rels", rels("/xl/worksheets/sheet2.xml")),
                                      deflated("xl/sharedStrings.xml", kSharedStrings),
                                      deflated("xl/worksheets/sheet1.xml", "<worksheet/>"),
                                      deflated("xl/worksheets/sheet2.xml", kSheet)});
  const auto rows = read_book(book);
  ASSERT_EQ(rows.size(), 3u);
  // The shared index past the table gives an empty text, booleans become TRUE and FALSE, the
  // formula cell shows its stored value 45292, and a&amp;lt;b is decoded just once to a&lt;b.
  EXPECT_EQ(texts(rows), (std::vector<std::vector<std::string>>{
                             {"工號", "abcd", ""}, {"45291", "TRUE", "45292", "a&lt;b"}, {"FALSE"}}));
  EXPECT_EQ(rows[0].number, 1u);
  EXPECT_EQ(rows[1].number, 10u);
  EXPECT_EQ(rows[2].number, 3u);  // no `r`: counted, not 11
  // The type stays as the file wrote it, even though the text has already been replaced by the
  // shared string.
  EXPECT_EQ(rows[0].cells[0].cell_type, "s");
  EXPECT_TRUE(rows[1].cells[2].has_formula);
  EXPECT_FALSE(rows[1].cells[0].has_formula);

  // Stored parts and a long archive comment read the same.
  const std::string plain = build_zip({stored("xl/workbook.xml", kWorkbook),
                                       stored("xl/_rels/workbook.xml.rels", rels("./worksheets/sheet2.xml")),
                                       stored("xl/sharedStrings.xml", kSharedStrings),
                                       stored("xl/worksheets/sheet2.xml", kSheet)},
                                      std::string(60'000, 'c'));
  // The 60,000-byte comment puts the end record far from the end of the file, so the reader has to
  // search backwards for it. This book also uses a relative target and has no sheet1.xml to fall
  // back on.
  EXPECT_EQ(texts(read_book(plain)), texts(rows));
}

// The round trip covers leading zeros, characters that need escaping, and a row whose first two
// texts are empty and must still put x in the third column.
TEST(XlsxReader, WorkbooksOfOurOwnWriterReadBackToTheirRows) {
  const std::vector<std::vector<std::string>> input = {{"工號", "姓名", "卡號"}, {"00012", "王 & <小明>", "0012345678"},
                                                       {"", "", "x"}};
  const auto book = xlsx::write_xlsx_workbook({{.name = "人員", .rows = input}, {.name = "選項", .hidden = true}});
  EXPECT_EQ(texts(read_book(book.value())), input);
}

TEST(XlsxReader, ContainerRefusals) {
  // 12 MiB is below the 16 MiB limit for one part, so three such parts, 36 MiB, can be refused
  // only for their sum.
  const std::string zeros_12m(12u * 1024 * 1024, '\0');
  // The payload is not valid deflate data, so the expected "too large" error shows that the
  // declared size is judged before inflating starts.
  RawEntry oversize = stored("xl/worksheets/sheet1.xml", "not inflated");
  oversize.method = 8;
  oversize.declared = 16'777'217;
  // 4096 bytes come out where 1024 are declared. This counts as damage and not as a size limit, so
  // the error is the invalid-workbook one.
  RawEntry grows = deflated("xl/worksheets/sheet1.xml", std::string(4096, 'a'));
  grows.declared = 1024;
  RawEntry zip64 = stored("xl/sharedStrings.xml", "x");
  // In ZIP this value means that the real size sits in a ZIP64 extra field; the reader answers it
  // as too large.
  zip64.declared = 0xFFFFFFFF;
  RawEntry method12 = stored("xl/workbook.xml", "<workbook/>");
  method12.method = 12;
  // Half of the packed stream is cut off after packing, while the declared size still says 10,000.
  RawEntry truncated = deflated("xl/workbook.xml", std::string(10'000, 'w'));
  truncated.payload.resize(truncated.payload.size() / 2);

  struct Case {
    const char* what;
    std::string bytes;
    std::string_view error;
  } cases[] = {
      {"empty", "", xlsx::kInvalidWorkbookText},
      {"not a zip", std::string(100, 'x'), xlsx::kInvalidWorkbookText},
      {"16 MiB + 1 declared", build_zip({oversize}), xlsx::kWorkbookTooLargeText},
      {"inflates past its size", build_zip({grows}), xlsx::kInvalidWorkbookText},
      {"ZIP64 sizes", build_zip({zip64}), xlsx::kWorkbookTooLargeText},
      {"method 12", build_zip({method12}), xlsx::kUnsupportedMethodText},
      {"damaged deflate", build_zip({truncated}), xlsx::kInvalidWorkbookText},
      {"third 12 MiB part", build_zip({deflated("xl/worksheets/a.xml", zeros_12m), deflated("xl/worksheets/b.xml", zeros_12m),
                                       deflated("xl/worksheets/c.xml", zeros_12m)}),
       xlsx::kWorkbookTooLargeText},
  };
  for (const auto& c : cases) {
    const auto parts = xlsx::read_xlsx_parts(c.bytes, xlsx::xlsx_part_wanted);
    // Must be an ASSERT, because error() below may only be read when there is a refusal.
    ASSERT_FALSE(parts) << c.what;
    EXPECT_EQ(parts.error(), c.error) << c.what;
  }

  // Exactly 16 MiB is accepted; a 100 MiB picture that is not wanted is never looked at.
  RawEntry picture = stored("xl/media/image1.png", "png");
  // Only the declared size is huge; the payload is three bytes. If sizes were checked before the
  // name filter, this entry would refuse the whole book.
  picture.declared = 100u * 1024 * 1024;
  const auto parts = xlsx::read_xlsx_parts(
      build_zip({picture, deflated("xl/worksheets/sheet1.xml", std::string(xlsx::kMaxPartBytes, ' '))}),
      xlsx::xlsx_part_wanted);
  ASSERT_TRUE(parts) << parts.error();
  // The picture is left out of the result, not returned as an empty part.
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].data.size(), xlsx::kMaxPartBytes);
}

// The filter takes three fixed names and sheet parts. xl/styles.xml is not among them, so the text
// that read_date_styles needs has to be requested separately.
TEST(XlsxReader, WantedPartsAreTheWorkbookItsRelationsStringsAndSheets) {
  for (const char* name : {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml", "xl/worksheets/sheet9.xml"}) {
    EXPECT_TRUE(xlsx::xlsx_part_wanted(name)) << name;
  }
  // Near misses: a sheet's own relations lie deeper in the worksheets folder, and Workbook.xml
  // differs only in case.
  for (const char* name : {"xl/styles.xml", "xl/worksheets/_rels/sheet1.xml.rels", "xl/theme/theme1.xml", "xl/Workbook.xml"}) {
    EXPECT_FALSE(xlsx::xlsx_part_wanted(name)) << name;
  }
}

TEST(XlsxReader, FirstSheetTargetsResolveInsideTheWorkbookOnly) {
  struct Case {
    std::string target;
    std::optional<std::string> part;
  } cases[] = {
      {"/xl/worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"./worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"worksheets\\sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"xl/worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"../xl/worksheets/sheet2.xml", std::nullopt},
      {"worksheets/sheet3.xml", std::nullopt},  // not in the file
  };
  // The parts go in with their prefixes, so first_sheet_part has to cope with x:sheet itself. A
  // relative target is resolved against xl/, a backslash counts as a slash, and a target that
  // already starts with xl/ is not prefixed again.
  for (const auto& c : cases) {
    const std::vector<xlsx::XlsxPart> parts = {{"xl/workbook.xml", kWorkbook},
                                               {"xl/_rels/workbook.xml.rels", rels(c.target)},
                                               {"xl/worksheets/sheet2.xml", "<worksheet/>"}};
    EXPECT_EQ(xlsx::first_sheet_part(parts), c.part) << c.target;
  }
  // Without the relations part the id rId2 leads nowhere, so there is no answer, not a guess.
  EXPECT_EQ(xlsx::first_sheet_part({{"xl/workbook.xml", kWorkbook}}), std::nullopt);
  // Its tab's name, hidden or not, entities decoded.
  EXPECT_EQ(xlsx::first_sheet_title({{"xl/workbook.xml", kWorkbook}}), "Hidden");
  EXPECT_EQ(xlsx::first_sheet_title({{"xl/workbook.xml", R"(<workbook><sheets><sheet name="A&amp;B" r:id="r"/></sheets></workbook>)"}}),
            "A&B");
  // A workbook with no tabs has no title; that differs from a tab with an empty name.
  EXPECT_EQ(xlsx::first_sheet_title({{"xl/workbook.xml", "<workbook><sheets/></workbook>"}}), std::nullopt);
}

TEST(XlsxReader, RowsPlaceCellsByReferenceAndKeepTheCallersLimits) {
  const std::vector<std::string> shared = {"s0"};
  // rowBreaks and cell must not be mistaken for row and c, whose names they begin with. The
  // self-closed row 2 yields nothing. In row 3 the lower-case a3 still means column A, the second
  // C3 replaces the first, the cell without a reference follows it into D, and the empty E3 widens
  // the row by a blank.
  const auto rows = xlsx::read_sheet_rows(
      R"(<rowBreaks count="1"/><row r="1"><c r="B1"><v>b</v></c><c r="D1"><v>d</v></c></row>)"
      R"(<row r="2"/><row r="3"><c r="C3"><v>c</v></c><c r="a3" t="s"><v>0</v></c><c r="C3"><v>again</v></c><c><v>next</v></c>)"
      R"(<cell/><c r="E3"/></row>)",
      shared, {10, 10, false});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(texts(*rows), (std::vector<std::vector<std::string>>{{"", "b", "", "d"}, {"s0", "", "again", "next", ""}}));
  // Dropping row 2 does not renumber what follows, so messages can still name the row the user
  // sees.
  EXPECT_EQ((*rows)[1].number, 3u);

  // An empty error means that the fragment must be accepted. Rows written as an open and a close
  // tag count towards the row limit even when empty, and K is the eleventh column, one past the
  // limit of ten.
  struct Case {
    const char* xml;
    xlsx::SheetLimits limits;
    std::string error;
  } cases[] = {
      {"<row r=\"1\"><c><v>1</v></c>", {10, 10, false}, std::string(xlsx::kUnfinishedRowText)},
      {"<row></row><row></row><row></row>", {2, 10, false}, std::string(xlsx::kTooManyRowsText)},
      {"<row r=\"7\"><c r=\"K7\"><v>1</v></c></row>", {10, 10, false}, "第 7 列超出範本欄位範圍"},
      {"<row r=\"4\"><c t=\"inlineStr\"><is><t>xxxxx</t></is></c></row>", {10, 10, false}, ""},
  };
  for (const auto& c : cases) {
    const auto result = xlsx::read_sheet_rows(c.xml, {}, c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.xml;
    } else {
      ASSERT_FALSE(result) << c.xml;
      EXPECT_EQ(result.error(), c.error) << c.xml;
    }
  }
  const std::string long_cell = "<row r=\"5\"><c t=\"inlineStr\"><is><t>" + std::string(4097, 'x') + "</t></is></c></row>";
  // The third limit turns the length check on: the same 4097 letters are refused with it and
  // accepted without it.
  EXPECT_EQ(xlsx::read_sheet_rows(long_cell, {}, {10, 10, true}).error(), "第 5 列有過長的欄位");
  EXPECT_TRUE(xlsx::read_sheet_rows(long_cell, {}, {10, 10, false}));
}

// A single pass never looks at its own output, so &amp;lt; ends as &lt; and not as a bare bracket.
// Whatever is not understood stays as written: unknown names, an upper-case X, the surrogate D800,
// 110000 beyond Unicode's last code point, and digits followed by a letter.
TEST(XlsxReader, EntitiesDecodeInOnePass) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"&#x41;&#66;&amp;lt;&nbsp;", "AB&lt;&nbsp;"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#X41;&#xD800;&#x110000;&#12a;", "&#X41;&#xD800;&#x110000;&#12a;"},
      {"&#x4E2D;&#25991;", "中文"},
      {"a & b", "a & b"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx::decode_xml_entities(c.in), c.out) << c.in;
}

TEST(XlsxReader, SharedStringsAndRichText) {
  // The empty third entry must be kept, because cells refer to strings by position.
  EXPECT_EQ(xlsx::read_shared_strings(xlsx::strip_xml_prefixes(kSharedStrings)),
            (std::vector<std::string>{"工號", "abcd", ""}));
  // sis and rPhx only resemble the real element names, text outside a t element is ignored, and an
  // entry that is never closed is dropped.
  EXPECT_EQ(xlsx::read_shared_strings("<sis><si><t/><t>a</t><rPhx>b</rPhx></si><si><t>unclosed"),
            (std::vector<std::string>{"a"}));
  // A self-closed phonetic run hides nothing after it, while one that is never closed swallows the
  // rest.
  EXPECT_EQ(xlsx::rich_text_content("<t>x</t><rPh sb=\"0\"/><t>y</t><rPh><t>gone"), "xy");
  // Only element names lose their prefix; r:id and xml:space keep theirs, as do the declaration
  // and the comment.
  EXPECT_EQ(xlsx::strip_xml_prefixes(R"(<?xml v="1"?><!-- c --><a:b r:id="1" xml:space="p"/></a:b>)"),
            R"(<?xml v="1"?><!-- c --><b r:id="1" xml:space="p"/></b>)");
  EXPECT_EQ(xlsx::xml_attribute(R"(<c r="A1" t="s")", "t"), "s");
  // Values in single quotes are not recognised, so the attribute counts as absent.
  EXPECT_EQ(xlsx::xml_attribute(R"(<c r='A1')", "r"), std::nullopt);
}

// A cell is a date when its style's number format shows one: built-in formats by their number,
// the workbook's own by their code; times, numbers and text formats are no dates.
TEST(XlsxDates, CellsInADateFormatReadAsTheDateTheyShow) {
  // A cell's style is a position in cellXfs, not a format number. The entry in cellStyleXfs has a
  // date format too but must not add a tenth position.
  const std::string styles = xlsx::strip_xml_prefixes(R"(<x:styleSheet><x:numFmts count="5">)"
                                                      R"(<x:numFmt numFmtId="164" formatCode="yyyy\-mm\-dd"/>)"
                                                      R"(<x:numFmt numFmtId="165" formatCode="[$-404]e/m/d;@"/>)"
                                                      R"(<x:numFmt numFmtId="166" formatCode="hh:mm:ss"/>)"
                                                      R"(<x:numFmt numFmtId="167" formatCode="0.00E+00"/>)"
                                                      R"(<x:numFmt numFmtId="168" formatCode="&quot;day &quot;0"/>)"
                                                      R"(</x:numFmts><x:cellXfs count="9"><x:xf numFmtId="0"/>)"
                                                      R"(<x:xf numFmtId="14" applyNumberFormat="1"/><x:xf numFmtId="164"/>)"
                                                      R"(<x:xf numFmtId="165"/><x:xf numFmtId="166"/><x:xf numFmtId="167"/>)"
                                                      R"(<x:xf numFmtId="168"/><x:xf numFmtId="22"/><x:xf numFmtId="49"/>)"
                                                      R"(</x:cellXfs><x:cellStyleXfs><x:xf numFmtId="14"/></x:cellStyleXfs></x:styleSheet>)");
  const auto dates = xlsx::read_date_styles(styles);
  // Positions 1, 2, 3 and 7 are dates. Position 6 is not, although its code contains d and y,
  // because they are quoted text; in position 5 the E belongs to an exponent.
  EXPECT_EQ(dates, (std::vector<bool>{false, true, true, true, false, false, false, true, false}));

  // Position 1 shows a date and 7 a date with time. 45292.75 is three quarters into the day, so
  // 18:00, and seconds appear only when they are not zero. 34699 in the 1904 system is the same
  // day as 36161 in the 1900 one, 1462 days apart. Type d holds ISO text and needs no date style.
  struct Case {
    std::string text, type;
    std::uint32_t style;
    bool date1904;
    std::optional<std::string> date;
  } cases[] = {
      {"36161", "", 1, false, "1999-01-01"},
      {"36161", "n", 2, false, "1999-01-01"},
      {"9862", "", 3, false, "1926-12-31"},  // a day number below 10000 is a date all the same
      {"61", "", 1, false, "1900-03-01"},
      {"60", "", 1, false, std::nullopt},  // the 29 February 1900 the 1900 system counts
      {"45292.75", "", 7, false, "2024-01-01 18:00"},
      {"45292.000011574", "", 7, false, "2024-01-01 00:00:01"},
      {"34699", "", 1, true, "1999-01-01"},
      {"36161", "", 4, false, std::nullopt},
      {"36161", "", 5, false, std::nullopt},
      {"36161", "", 6, false, std::nullopt},
      {"36161", "", 0, false, std::nullopt},
      {"36161", "", 99, false, std::nullopt},  // a style the part does not have
      {"36161", "s", 1, false, std::nullopt},
      {"abc", "", 1, false, std::nullopt},
      {"-1", "", 1, false, std::nullopt},
      {"2024-01-05T00:00:00Z", "d", 0, false, "2024-01-05"},
      {"2024-01-05T08:30:00", "d", 0, false, "2024-01-05 08:30"},
      {"2024-02-30", "d", 0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const xlsx::SheetCell cell{.text = c.text, .cell_type = c.type, .style = c.style};
    EXPECT_EQ(xlsx::date_cell_text(cell, dates, c.date1904), c.date) << c.text << " style " << c.style;
  }
  const auto rows = xlsx::read_sheet_rows(R"(<row r="1"><c r="A1" s="2"><v>36161</v></c><c r="B1"><v>1</v></c></row>)", {},
                                          {.max_rows = 10, .max_columns = 10});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).cells.at(0).style, 2u);
  // A cell without an s attribute gets style 0.
  EXPECT_EQ(rows->at(0).cells.at(1).style, 0u);
  EXPECT_TRUE(xlsx::uses_1904_dates(R"(<workbook><workbookPr date1904="1"/></workbook>)"));
  EXPECT_TRUE(xlsx::uses_1904_dates(R"(<workbook><workbookPr codeName="x" date1904="true"></workbookPr></workbook>)"));
  EXPECT_FALSE(xlsx::uses_1904_dates(R"(<workbook><workbookPr date1904="0"/></workbook>)"));
  // workbookProtection begins with the same letters as workbookPr, so the element name has to
  // match as a whole.
  EXPECT_FALSE(xlsx::uses_1904_dates(R"(<workbook><workbookProtection date1904="1"/></workbook>)"));
}

TEST(XlsxBase64, DecoderIsLenientAboutLayoutButNotAboutLetters) {
  // The first three bytes encode to +//+, so both letters that the URL-safe alphabet replaces
  // occur in the text.
  const std::string bytes = "\xfb\xff\xfe hello 中文 \x01";
  const std::string standard = xlsx::base64_encode(bytes);
  std::string wrapped, urlsafe, unpadded = standard;
  for (std::size_t i = 0; i < standard.size(); ++i) {
    wrapped += standard[i];
    // Breaks the line after each eighth letter.
    if (i % 8 == 7) wrapped += "\r\n";
    urlsafe += standard[i] == '+' ? '-' : standard[i] == '/' ? '_' : standard[i];
  }
  while (unpadded.ends_with('=')) unpadded.pop_back();
  for (const auto& text : {standard, wrapped, urlsafe, unpadded, " " + standard + "\n"}) {
    // A refusal turns into the text <error>, which shows up as a plain mismatch.
    EXPECT_EQ(xlsx::decode_base64_lenient(text).value_or("<error>"), bytes) << text;
  }
  // A letter outside both alphabets, a fifth letter that carries only 6 bits and cannot form a
  // byte, and a vertical tab, which is not among the accepted blanks.
  for (const char* bad : {"QUJD*", "QUJDR", "QU\vJD"}) {
    EXPECT_EQ(xlsx::decode_base64_lenient(bad).error(), xlsx::kBadBase64Text) << bad;
  }
  EXPECT_EQ(xlsx::decode_base64_lenient("").value(), "");
}

}  // namespace
