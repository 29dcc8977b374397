// Where a player window's page events go: the window's page connection implements it, so the
// windows never depend on the connection itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CPageSink {
 public:
  virtual ~CPageSink() = default;
  // Builds and sends one event of the window named by the uuid (record layouts per type in
  // page_event.h). Any thread.
  virtual void PostMsgToWeb(const void* pRecord, const std::string& strUuid, int32_t lMsgType) = 0;
  // The uuids of the page's player windows: a browser window whose title holds one of them is
  // the page's. Any thread.
  virtual std::vector<std::string> DlgUuids() = 0;
};
