// A page's player window. This part holds what a connection needs of it: the page's
// initialisation (server and local addresses), its uuid and marks, its parent connection and
// the way its events reach the page. The window itself, its panes and its operations are
// added with the player windows.
#pragma once
#include <cstdint>
#include <string>

#include "bridge/common_resources.h"

class CPluginCtrl;

class CPlayerDlg {
 public:
  CPlayerDlg() = default;
  virtual ~CPlayerDlg() = default;
  CPlayerDlg(const CPlayerDlg&) = delete;
  CPlayerDlg& operator=(const CPlayerDlg&) = delete;

  // Remembers the recorder's address and the local address that faces it: 0, 1 or 2.
  int32_t PellanInit(const std::string& strServerIP);
  // The local address used toward a server ("127.0.0.1" when empty): 0 (the address may stay
  // empty when the route is unknown), 1 when no socket could be made, 2 for a bad address.
  static int32_t GetLocalIP(const std::string& strServerIP, std::string& strLocalIP);

  // Sends a page event of this window (record layouts per event type, see CPluginCtrl).
  void PostMsgToWeb(const void* pRecord, int32_t lMsgType);

  void SetParentCtrl(CPluginCtrl* pCtrl) { m_pParentCtrl = pCtrl; }
  CPluginCtrl* ParentCtrl() const { return m_pParentCtrl; }
  void SetUuid(const std::string& strUuid) { m_strUuid = strUuid; }
  const std::string& Uuid() const { return m_strUuid; }
  const std::string& ServerIp() const { return m_strServerIp; }
  const std::string& LocalIp() const { return m_strLocalIp; }

  // Panes the window has (0 until they are created).
  int32_t UnitNum() const { return m_lUnitNum; }

  // Resource id (pane index, or 1000 for the live channel) to player port.
  CLockMap<int32_t, int32_t> m_mapChannelPort;

  bool m_bInit = false;     // Quenta_Init ran
  bool m_bCreated = false;  // Quenta_CreateDlg made the window

 protected:
  int32_t m_lUnitNum = 0;

 private:
  CPluginCtrl* m_pParentCtrl = nullptr;
  std::string m_strUuid;
  std::string m_strServerIp;
  std::string m_strLocalIp;
};
