// Documents of any bytes: decoding, parsing, walking every element, reading its text,
// adding an element and parsing again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/xml_doc.h"

namespace {

void Walk(CXmlDoc& oDoc, int lDepth) {
  while (oDoc.FindElement("")) {
    (void)oDoc.GetText();
    if (lDepth < 64 && oDoc.EnterElement()) {
      Walk(oDoc, lDepth + 1);
      oDoc.LeaveElement();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
  CXmlDoc oDoc;
  oDoc.LoadFromBytes(std::string(reinterpret_cast<const char*>(pData), ulSize));
  Walk(oDoc, 0);
  oDoc.AddElement("k", "v&<");
  (void)oDoc.GetText();
  return 0;
}
