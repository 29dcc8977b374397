// Recorder channel bytes in reads of any sizes: every message cut off is whole by its header,
// what is kept stays under the receive buffer, and each message translates without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows/msg_mutual.h"
#include "windows/player_dlg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize) {
  std::vector<uint8_t> vecBuf;
  size_t ulPos = 0;
  while (ulPos < ulSize) {
    // The first byte of each read gives its length.
    size_t ulRead = std::min<size_t>(ulSize - ulPos - 1, size_t(pData[ulPos]) * 4 + 1);
    vecBuf.insert(vecBuf.end(), pData + ulPos + 1, pData + ulPos + 1 + ulRead);
    ulPos += ulRead + 1;
    CutMessages(vecBuf, [](const uint8_t* p, size_t n) {
      if (n < kMsgHeadLen || n > kMsgRecvBufLen) std::abort();
      int32_t lEvent = 0;
      std::string strText;
      bool bReply = false;
      CPlayerDlg::TranslateMsg(p, n, lEvent, strText, bReply);
    });
    if (vecBuf.size() >= kMsgRecvBufLen) std::abort();
  }
  return 0;
}
