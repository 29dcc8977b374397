/*
 * Tests CXmlDoc from the bytes it loads to the bytes it saves, with xmllint as an outside judge of
 * which documents are well-formed and iconv as a source of UTF-16. A document comes from a file, a
 * byte string or the constructor; faults and conversions are then looked up in the log of
 * GetResult by the start of their item. Elements are reached by position: FindElement moves
 * forward among siblings, EnterElement goes down to the children of the current one and
 * LeaveElement comes back up, so the order of these calls decides what is found and where
 * AddElement inserts.
 */
#include "base/xml_doc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

using corvex_test::ReadBytes;
using corvex_test::RunCommand;
using corvex_test::TempDir;
using corvex_test::WriteBytes;

namespace {

// Set during static initialisation, so the temporary home is in place before the first test runs.
const std::string kHome = corvex_test::UseTempHome();

// Exit code 0 means accepted. A machine without xmllint gives another code, so its absence looks
// like a rejected document. The path stands in single quotes and must not contain one.
bool XmllintAccepts(const std::string& strPath) {
  return RunCommand("xmllint --noout '" + strPath + "' 2>/dev/null") == 0;
}

// The text of the element reached by entering each name in turn from the top.
std::string TextAt(CXmlDoc& oDoc, const std::vector<std::string>& vecPath) {
  for (size_t i = 0; i < vecPath.size(); ++i) {
    // The marker keeps a missing element apart from one whose text is empty. The search starts at
    // the document's present position, so callers pass one that has not been moved.
    if (!oDoc.FindElement(vecPath[i])) return "<not found>";
    // The last name is found but not entered, because GetText reads the current element.
    if (i + 1 < vecPath.size()) oDoc.EnterElement();
  }
  return oDoc.GetText();
}

TEST(XmlDoc, DocumentsXmllintAcceptsAreWellFormed) {
  // Each sample has to satisfy xmllint first, so a mistake in the list stops the test before
  // CXmlDoc is judged. The accented name is split into several literals because the e after \xA9
  // would be taken as another hex digit.
  const char* kDocs[] = {
      "<a/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>1</a>",
      "<a b=\"x>y\" c='1'><c/></a>",
      "<!-- lead --><?pi data?><a><![CDATA[<b></a>]]><!-- in --></a><!-- tail -->",
      "<!DOCTYPE a [<!ENTITY e \"v\"> <!ELEMENT a ANY>]><a>&e;</a>",
      "<ns:a xmlns:ns=\"urn:x\"><ns:b/></ns:a >",
      "<donn\xC3\xA9"
      "es>\xE4\xB8\xAD</donn\xC3\xA9"
      "es>",
      "<a>&amp;&#x10FFFF;&#65;</a>",
      "<_a><b><c><d/></c></b><b/></_a>",
      "\n\n<a>\r\n<b>x</b>\r\n</a>\n",
  };
  TempDir oDir("xml");
  for (const char* pszDoc : kDocs) {
    std::string strPath = oDir / "doc.xml";
    WriteBytes(strPath, pszDoc);
    ASSERT_TRUE(XmllintAccepts(strPath)) << pszDoc;
    CXmlDoc oDoc;
    EXPECT_TRUE(oDoc.Load(strPath)) << pszDoc << "\n" << oDoc.GetResult();
  }
}

TEST(XmlDoc, EncodingsWithAndWithoutMarksLoadToTheSameText) {
  TempDir oDir("xml");
  // The characters take two, three and four bytes in UTF-8; the last lies above U+FFFF and becomes
  // a surrogate pair in UTF-16.
  const std::string strUtf8 = "<r><k>caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80</k></r>";
  WriteBytes(oDir / "plain.xml", strUtf8);
  WriteBytes(oDir / "bom8.xml", "\xEF\xBB\xBF" + strUtf8);
  // iconv's UTF-16 output carries a byte-order mark; the LE and BE forms get theirs by hand.
  ASSERT_EQ(
      RunCommand("printf '\\377\\376' > " + oDir / "le.xml" + " && iconv -f UTF-8 -t UTF-16LE " +
                 oDir / "plain.xml" + " >> " + oDir / "le.xml"),
      0);
  // The octal bytes 376 and 377 are the mark FE FF. It is written first and iconv's output
  // appended, since the mark must open the file and the UTF-16BE form adds none. The / of the
  // paths binds tighter than +, so each path is complete before it joins the command.
  ASSERT_EQ(
      RunCommand("printf '\\376\\377' > " + oDir / "be.xml" + " && iconv -f UTF-8 -t UTF-16BE " +
                 oDir / "plain.xml" + " >> " + oDir / "be.xml"),
      0);
  for (const char* pszName : {"plain.xml", "bom8.xml", "le.xml", "be.xml"}) {
    std::string strPath = oDir / pszName;
    ASSERT_TRUE(XmllintAccepts(strPath)) << pszName;
    CXmlDoc oDoc;
    ASSERT_TRUE(oDoc.Load(strPath)) << pszName << oDoc.GetResult();
    EXPECT_EQ(TextAt(oDoc, {"r", "k"}), "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80") << pszName;
  }
  // Equal text does not show how it was reached, so the log is checked for the byte swap and for
  // the encoding named by the mark.
  CXmlDoc oBe;
  oBe.Load(oDir / "be.xml");
  EXPECT_NE(oBe.GetResult().find("<endian_swap"), std::string::npos);
  EXPECT_NE(oBe.GetResult().find("<bom encoding=\"UTF-16BE\""), std::string::npos);
}

TEST(XmlDoc, DeclaredCodePagesAreDecoded) {
  // The samples change their meaning with the encoding: the byte 0x80 is the euro sign in
  // windows-1252, and 0xC1 is a Cyrillic letter in KOI8-R.
  struct Case {
    const char* pszEncoding;
    std::string strBytes;     // the element text in that encoding
    const char* pszExpected;  // as UTF-8
  } kCases[] = {
      {"windows-1252", "\x80", "\xE2\x82\xAC"},
      {"ISO-8859-1", "\xE9", "\xC3\xA9"},
      {"gb2312", "\xD6\xD0", "\xE4\xB8\xAD"},
      {"GBK", "\x81\x40", "\xE4\xB8\x82"},  // beyond GB2312, as Windows reads the name
      {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
      {"koi8-r", "\xC1", "\xD0\xB0"},
  };
  TempDir oDir("xml");
  for (const Case& c : kCases) {
    std::string strPath = oDir / "cp.xml";
    // The declaration is plain ASCII, which reads the same in these encodings, so the name can be
    // found before the text is decoded.
    WriteBytes(strPath, std::string("<?xml version=\"1.0\" encoding=\"") + c.pszEncoding +
                            "\"?><a>" + c.strBytes + "</a>");
    CXmlDoc oDoc;
    ASSERT_TRUE(oDoc.Load(strPath)) << c.pszEncoding << oDoc.GetResult();
    EXPECT_EQ(TextAt(oDoc, {"a"}), c.pszExpected) << c.pszEncoding;
  }
}

TEST(XmlDoc, HtmlMetaCharsetChoosesTheEncoding) {
  CXmlDoc oDoc;
  // The meta tag is never ended, so the return value is left unchecked; what counts is that the
  // charset inside its content attribute was used for reading.
  oDoc.LoadFromBytes(
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
      "</head><body>\x80</body></html>");
  EXPECT_NE(oDoc.GetResult().find("<read encoding=\"windows-1252\""), std::string::npos)
      << oDoc.GetResult();
}

TEST(XmlDoc, UndecodableBytesAreCountedAndNullsRemoved) {
  CXmlDoc oDoc;
  // The length is passed because the string would otherwise end at its first zero byte: 5 bytes up
  // to the 1, two zeros, the 2, the 0xFF and 4 for the end tag make 13. The literal is broken
  // before the 2, as \02 would be a single octal escape. The stray x in front of the root does not
  // make the load fail.
  EXPECT_TRUE(
      oDoc.LoadFromBytes(std::string("x<a>1\0\0"
                                     "2\xFF</a>",
                                     13)));
  EXPECT_NE(oDoc.GetResult().find("<utf8_detection"), std::string::npos) << oDoc.GetResult();
  EXPECT_NE(oDoc.GetResult().find("<nulls_removed count=\"2\""), std::string::npos);
  EXPECT_NE(oDoc.GetResult().find("<conversion_loss count=\"1\""), std::string::npos);
  // The zero bytes vanish without a trace in the text, while the 0xFF leaves the replacement
  // character U+FFFD.
  EXPECT_EQ(TextAt(oDoc, {"a"}), "12\xEF\xBF\xBD");

  CXmlDoc oTruncated;
  // After the mark FF FE come 9 bytes: four UTF-16 units that spell <a/> and half a unit. The odd
  // byte is logged as a truncation and does not spoil the document.
  oTruncated.LoadFromBytes(std::string("\xFF\xFE<\0a\0/\0>\0\x41", 11));
  EXPECT_TRUE(oTruncated.IsWellFormed());
  EXPECT_NE(oTruncated.GetResult().find("<truncation_error"), std::string::npos);
}

TEST(XmlDoc, PairingFaults) {
  // The listed items must all be in the log, which may hold others too. An end tag without a
  // partner is only logged when it stands inside a root that is properly closed, so that document
  // stays well-formed. Names are compared with case: </A> does not close <a>, which gives two
  // faults.
  struct Case {
    const char* pszDoc;
    bool bWellFormed;
    std::vector<std::string> vecItems;
  } kCases[] = {
      {"<a><b></a>", false, {"<unended_start_tag tagname=\"b\""}},
      {"<a/><b/>", false, {"<root_has_sibling tagname=\"b\""}},
      {"</a>", false, {"<lone_end_tag tagname=\"a\"", "<no_root_element"}},
      {"<a><b/></c></a>", true, {"<lone_end_tag tagname=\"c\""}},
      {"<a>", false, {"<unended_start_tag tagname=\"a\""}},
      {"<a>x</A>", false, {"<lone_end_tag tagname=\"A\"", "<unended_start_tag tagname=\"a\""}},
      {"", false, {"<no_root_element"}},
  };
  for (const Case& c : kCases) {
    CXmlDoc oDoc(c.pszDoc);
    EXPECT_EQ(oDoc.IsWellFormed(), c.bWellFormed) << c.pszDoc;
    for (const std::string& strItem : c.vecItems)
      EXPECT_NE(oDoc.GetResult().find(strItem), std::string::npos)
          << c.pszDoc << ": " << oDoc.GetResult();
  }
}

TEST(XmlDoc, SyntaxFaultsAreReported) {
  // Offsets count from 0, so the stray '<' in "<a>1 < 2</a>" is at 5. In the sample with the open
  // quote the '>' belongs to the attribute value and does not end the tag, just as the open '['
  // keeps the DOCTYPE going past <a/>.
  struct Case {
    const char* pszDoc;
    const char* pszItem;
  } kCases[] = {
      {"<a>1 < 2</a>", "<first_tag_syntax offset=\"5\""},
      {"<a><!x></a>", "<exclamation_tag_syntax"},
      {"<a><!-x></a>", "<comment_tag_syntax"},
      {"<a><![CDAT[x]]></a>", "<cdata_section_syntax"},
      {"<!DOCTYPEa><a/>", "<doctype_tag_syntax"},
      {"<a>x<", "<unterminated_tag_syntax type=\"tag\""},
      {"<a b=\"x>", "<unterminated_tag_syntax type=\"start_tag\""},
      {"<a></a", "<unterminated_tag_syntax type=\"end_tag\""},
      {"<a/><!-- x", "<unterminated_tag_syntax type=\"comment\""},
      {"<a><![CDATA[x", "<unterminated_tag_syntax type=\"cdata_section\""},
      {"<?xml x", "<unterminated_tag_syntax type=\"processing_instruction\""},
      {"<!DOCTYPE a [ <a/>", "<unterminated_tag_syntax type=\"document_type\""},
  };
  for (const Case& c : kCases) {
    CXmlDoc oDoc(c.pszDoc);
    EXPECT_NE(oDoc.GetResult().find(c.pszItem), std::string::npos)
        << c.pszDoc << ": " << oDoc.GetResult();
  }
  // A lone '<' in text is only reported: the element around it is still whole.
  CXmlDoc oText("<a>1 < 2</a>");
  EXPECT_TRUE(oText.IsWellFormed());
  EXPECT_EQ(TextAt(oText, {"a"}), "1 < 2");
}

TEST(XmlDoc, TextDecodesReferencesAndKeepsWhatIsNoCharacter) {
  // Agrave and agrave are different letters, so case decides between them, yet NBSP and Euro are
  // also accepted in a case that is not their own. Numbers that name no character stay as written:
  // one above U+10FFFF, a surrogate, zero, and one too large for 32 bits. So do unknown names and
  // those without a semicolon. CDATA is taken literally, and comments and processing instructions
  // add nothing.
  struct Case {
    const char* pszContent;
    const char* pszText;
  } kCases[] = {
      {"1&amp;&lt;&gt;&#65;&#x42;", "1&<>AB"},
      {"&quot;&apos;&nbsp;&euro;", "\"'\xC2\xA0\xE2\x82\xAC"},
      {"&Agrave;&agrave;", "\xC3\x80\xC3\xA0"},
      {"&NBSP;&Euro;", "\xC2\xA0\xE2\x82\xAC"},
      {"&#x1F600;&#128512;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"&#x110000;&#xD800;&#0;&#99999999999;", "&#x110000;&#xD800;&#0;&#99999999999;"},
      {"&unknown; & &#; &#x; &amp &thetasymx;", "&unknown; & &#; &#x; &amp &thetasymx;"},
      {"<![CDATA[<b>&amp;</b>]]>x<!-- no --><?pi no?>", "<b>&amp;</b>x"},
  };
  for (const Case& c : kCases) {
    CXmlDoc oDoc(std::string("<a>") + c.pszContent + "</a>");
    EXPECT_EQ(TextAt(oDoc, {"a"}), c.pszText) << c.pszContent;
  }
  // An element with child elements yields no text, even if text stands beside them.
  CXmlDoc oParent("<a>text<b>1</b></a>");
  EXPECT_EQ(TextAt(oParent, {"a"}), "");
  CXmlDoc oEmpty("<a><b/></a>");
  EXPECT_EQ(TextAt(oEmpty, {"a", "b"}), "");
}

TEST(XmlDoc, AddedElementsSaveOnePerLineAndReadBack) {
  TempDir oDir("xml");
  CXmlDoc oDoc;
  // In an empty document the first added element becomes the root. It has to be entered before the
  // next calls, which add its children.
  ASSERT_TRUE(oDoc.AddElement("CONFIG_ROOT", ""));
  ASSERT_TRUE(oDoc.EnterElement());
  ASSERT_TRUE(oDoc.AddElement("fluency", "1"));
  ASSERT_TRUE(oDoc.AddElement("path", "a<b&c>d"));
  ASSERT_TRUE(oDoc.AddElement("empty", ""));
  // The sequence ]]> would end a CDATA section, so it is divided between two sections: the first
  // ends after "x]]" and the second starts with ">y<".
  ASSERT_TRUE(oDoc.AddElement("cdata", "x]]>y<", CXmlDoc::kAddCdata));
  // With this flag a known reference is kept, while the & of an unknown one is escaped, so the
  // pair reads back as "&&bogus;".
  ASSERT_TRUE(oDoc.AddElement("refs", "&amp;&bogus;", CXmlDoc::kAddKeepRefs));
  // A name with a space is refused, and the comparison below shows that nothing was added for it.
  EXPECT_FALSE(oDoc.AddElement("bad name", "1"));
  const std::string strExpected =
      "<CONFIG_ROOT>\r\n<fluency>1</fluency>\r\n<path>a&lt;b&amp;c&gt;d</path>\r\n<empty/>\r\n"
      "<cdata><![CDATA[x]]]]><![CDATA[>y<]]></cdata>\r\n<refs>&amp;&amp;bogus;</refs>\r\n"
      "</CONFIG_ROOT>\r\n";
  EXPECT_EQ(oDoc.GetDoc(), strExpected);

  std::string strPath = oDir / "saved.xml";
  ASSERT_TRUE(oDoc.Save(strPath));
  EXPECT_EQ(ReadBytes(strPath), strExpected);
  EXPECT_TRUE(XmllintAccepts(strPath));
  // No temporary file may remain beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(strPath + ".tmp"));

  CXmlDoc oBack;
  ASSERT_TRUE(oBack.Load(strPath));
  ASSERT_TRUE(oBack.FindElement("CONFIG_ROOT") && oBack.EnterElement());
  // The order is that of the document, since a search never goes back to an earlier sibling.
  const std::pair<const char*, const char*> kValues[] = {{"fluency", "1"},
                                                         {"path", "a<b&c>d"},
                                                         {"empty", ""},
                                                         {"cdata", "x]]>y<"},
                                                         {"refs", "&&bogus;"}};
  for (const auto& stValue : kValues) {
    ASSERT_TRUE(oBack.FindElement(stValue.first)) << stValue.first;
    EXPECT_EQ(oBack.GetText(), stValue.second);
  }
}

TEST(XmlDoc, AddingPlacesElementsAfterTheCurrentOne) {
  CXmlDoc oDoc("<r><a/><c/></r>");
  ASSERT_TRUE(oDoc.FindElement("r") && oDoc.EnterElement() && oDoc.FindElement("a"));
  // The new element goes in right after the current a, and c can still be reached by searching
  // forward from there.
  ASSERT_TRUE(oDoc.AddElement("b", "2"));
  ASSERT_TRUE(oDoc.FindElement("c"));
  EXPECT_TRUE(oDoc.LeaveElement());
  // Leaving and entering again clears the position among the children, which is what sends the
  // next element to the end.
  ASSERT_TRUE(oDoc.EnterElement());
  ASSERT_TRUE(oDoc.AddElement("z", ""));  // nothing current: the last child
  // An added element gets a line break on each side where none stands yet; the <a/> directly after
  // <r> keeps its place, as existing markup is not laid out anew.
  EXPECT_EQ(oDoc.GetDoc(), "<r><a/>\r\n<b>2</b>\r\n<c/>\r\n<z/>\r\n</r>");
  EXPECT_TRUE(oDoc.IsWellFormed());
}

TEST(XmlDoc, FindingOnlyGoesForward) {
  CXmlDoc oDoc("<r><a>1</a><b>2</b><c>3</c></r>");
  ASSERT_TRUE(oDoc.FindElement("r") && oDoc.EnterElement());
  ASSERT_TRUE(oDoc.FindElement("b"));
  EXPECT_FALSE(oDoc.FindElement("a"));
  EXPECT_EQ(oDoc.GetText(), "2");  // a failed search keeps the position
  // An empty name matches the next sibling whatever it is called, here c; after that there is none
  // left and the same call fails.
  EXPECT_TRUE(oDoc.FindElement(""));
  EXPECT_EQ(oDoc.GetText(), "3");
  EXPECT_FALSE(oDoc.FindElement(""));
  EXPECT_TRUE(oDoc.LeaveElement());
  // The first call went back up to r, which has no parent, so a second one has nowhere to go.
  EXPECT_FALSE(oDoc.LeaveElement());
  EXPECT_FALSE(oDoc.FindElement("B"));  // names are compared with case
}

TEST(XmlDoc, SaveRefusesBrokenDocumentsAndUsesTheDeclaredEncoding) {
  TempDir oDir("xml");
  // The b is never closed, so Save has to fail before it creates a file under the target name.
  CXmlDoc oBroken("<a><b></a>");
  EXPECT_FALSE(oBroken.Save(oDir / "broken.xml"));
  EXPECT_FALSE(std::filesystem::exists(oDir / "broken.xml"));

  // The constructor receives UTF-8 in spite of the declaration, which takes effect when saving:
  // the first character becomes the single byte E9, and the second, which Latin-1 lacks, becomes a
  // question mark and is counted as one loss.
  CXmlDoc oLatin("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9\xE4\xB8\xAD</a>");
  ASSERT_TRUE(oLatin.Save(oDir / "latin.xml"));
  EXPECT_EQ(ReadBytes(oDir / "latin.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9?</a>");
  EXPECT_NE(oLatin.GetResult().find("<conversion_loss count=\"1\""), std::string::npos);
  EXPECT_TRUE(XmllintAccepts(oDir / "latin.xml"));

  CXmlDoc oMissing;
  EXPECT_FALSE(oMissing.Load(oDir / "none.xml"));
  EXPECT_NE(oMissing.GetResult().find("<file_error msg=\"No such file or directory\""),
            std::string::npos);
}

TEST(XmlDoc, ResultLogIsBounded) {
  std::string strDoc = "<a>";
  // Each lone end tag would log an item of at least 25 bytes, so 500 of them would need more than
  // 12,000. The log has to stop growing within 1000 bytes while the verdict on the document stays
  // right.
  for (int i = 0; i < 500; ++i) strDoc += "</x>";
  strDoc += "</a>";
  CXmlDoc oDoc(strDoc);
  EXPECT_TRUE(oDoc.IsWellFormed());
  EXPECT_LE(oDoc.GetResult().size(), 1000u);
}

}  // namespace
