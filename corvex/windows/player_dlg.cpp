#include "windows/player_dlg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "bridge/log.h"
#include "bridge/net_util.h"
#include "bridge/plugin_ctrl.h"

int32_t CPlayerDlg::PellanInit(const std::string& strServerIP) {
  std::string local;
  int32_t rc = GetLocalIP(strServerIP, local);
  if (rc != 0) {
    WRITE_LOG("Get Local Ip Failed, Ret = %d, Server Ip Is %.64s.\n", rc, strServerIP.c_str());
    return rc;
  }
  m_strServerIp = strServerIP;
  m_strLocalIp = local;
  return 0;
}

int32_t CPlayerDlg::GetLocalIP(const std::string& strServerIP, std::string& strLocalIP) {
  std::string server = strServerIP.empty() ? "127.0.0.1" : strServerIP;
  strLocalIP.clear();
  int kind = NET_ADDR_UNKNOWN;
  Net_AddrType_Get(server.c_str(), &kind);
  sockaddr_storage addr{};
  socklen_t len = 0;
  int rc = Net_Sockaddr_Create(kind, server.c_str(), 80, addr, len);
  if (rc != 0) {
    WRITE_LOG("Net_Sockaddr_Create Failed, ulRet: %d. \n", rc);
    return rc;
  }
  int fd = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    WRITE_LOG("Create Socket Failed, System_error(%d).\n", errno);
    return 1;
  }
  // Connecting a UDP socket sends nothing; it only picks the route and so the local address.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    WRITE_LOG("Connect Socket: Error[%d] \n", errno);
    close(fd);
    return 0;
  }
  sockaddr_storage local{};
  socklen_t localLen = sizeof local;
  char text[64] = {};
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0) {
    const void* raw = local.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                                                  : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
    if (Net_Inet_Ntop(local.ss_family, raw, text, sizeof text) == 0) strLocalIP = text;
  }
  close(fd);
  return 0;
}

void CPlayerDlg::PostMsgToWeb(const void* pRecord, int32_t lMsgType) {
  if (m_pParentCtrl) m_pParentCtrl->PostMsgToWeb(pRecord, m_strUuid, lMsgType);
}
