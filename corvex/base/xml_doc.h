// The XML document of the program: a whole document held as UTF-8 text with an index of its
// elements; loads any common encoding, checks that the document is well formed, walks
// elements by name, reads element text, adds elements and saves.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CXmlDoc {
 public:
  // Flags of AddElement.
  static constexpr int kAddCdata = 1;     // the text goes inside a CDATA section
  static constexpr int kAddKeepRefs = 2;  // an '&' that starts a valid reference stays as it is

  CXmlDoc();
  // Parses a UTF-8 text.
  explicit CXmlDoc(const std::string& strDoc);

  // Reads a file in any common encoding; true when it was read and is well formed.
  bool Load(const std::string& strPath);
  // The same for bytes already in memory.
  bool LoadFromBytes(const std::string& strBytes);
  // Writes the document in its declared encoding (UTF-8 without one), through a temporary
  // file and a rename; nothing is written for a document that is not well formed.
  bool Save(const std::string& strPath);

  bool FindElement(const std::string& strName);
  bool EnterElement();
  bool LeaveElement();
  // The character content of the current element; empty when it has child elements.
  std::string GetText() const;
  bool AddElement(const std::string& strName, const std::string& strText, int lFlags = 0);

  bool IsWellFormed() const { return m_bWellFormed; }
  const std::string& GetDoc() const { return m_strDoc; }
  // The result items of the last load, parse or save, as XML text.
  const std::string& GetResult() const { return m_strResult; }

 private:
  static constexpr int kElemEmpty = 1;
  static constexpr int kElemNotEnded = 2;

  struct ElemPos {
    size_t ulStart = 0;     // offset of the start tag
    size_t ulStartLen = 0;  // length of the start tag
    size_t ulLength = 0;    // up to the end of the end tag
    size_t ulEndLen = 0;    // length of the end tag
    int lParent = 0;
    int lFirstChild = 0;
    int lLastChild = 0;
    int lNext = 0;
    int lFlags = 0;
  };

  bool DecodeAndParse(const std::string& strBytes);
  void Parse();
  size_t ParseMarkup(size_t ulPos, std::vector<int>& vecOpen, int& lRoots);
  int OpenElement(size_t ulStart, size_t ulTagLen, bool bEmpty, std::vector<int>& vecOpen,
                  int& lRoots);
  void CloseElement(size_t ulStart, size_t ulTagEnd, std::vector<int>& vecOpen);
  std::string_view ElementName(int lElem) const;
  std::string DecodeContent(size_t ulFrom, size_t ulTo) const;
  void AddResult(const std::string& strName,
                 const std::vector<std::pair<std::string, std::string>>& vecAttrs = {});
  void ClearResult();

  std::string m_strDoc;
  std::vector<ElemPos> m_vecElems;
  int m_lParent = 0;
  int m_lCur = 0;
  bool m_bWellFormed = false;
  std::string m_strResult;
  size_t m_ulResultAdded = 0;
};
