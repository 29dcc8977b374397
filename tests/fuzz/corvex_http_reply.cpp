// A transfer's reply bytes: the head parser and the chunked decoder take any bytes, the decoder
// never gives more data than it was fed, and feeding byte by byte gives what feeding whole does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "windows/file_trans.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
  std::string strIn(reinterpret_cast<const char*>(pData), ulSize);
  HttpHead stHead;
  if (ParseHttpHead(strIn, stHead) && stHead.llContentLength < -1) std::abort();
  ChunkedDecoder oWhole, oBytes;
  std::string strWhole, strBytes;
  bool bWhole = oWhole.Feed(strIn.data(), strIn.size(), strWhole), bBytes = true;
  for (char c : strIn) {
    if (!bBytes || oBytes.Done()) break;
    bBytes = oBytes.Feed(&c, 1, strBytes);
  }
  if (strWhole.size() > ulSize || bWhole != bBytes || strWhole != strBytes) std::abort();
  return 0;
}
