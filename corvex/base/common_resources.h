// The single object that the whole program shares: paths, configuration values with their
// defaults, the port maps and pickers, and helpers (text conversions, Base64, time, uuid,
// folders, file lists, HTTP Digest).
#pragma once
#include <cjson/cJSON.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/digest_auth.h"
#include "platform/sync.h"

// A map guarded by its own lock.
template <typename K, typename V>
class CLockMap {
 public:
  // True when the key was new; an existing key keeps its value.
  bool Insert(const K& key, const V& value) {
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_oMap.emplace(key, value).second;
  }
  bool Erase(const K& key) {
    std::lock_guard<std::mutex> oGuard(m_oLock);
    return m_oMap.erase(key) > 0;
  }
  bool Find(const K& key, V& value) const {
    std::lock_guard<std::mutex> oGuard(m_oLock);
    auto it = m_oMap.find(key);
    if (it == m_oMap.end()) return false;
    value = it->second;
    return true;
  }
  // The first key in key order whose value equals.
  bool FindKey(const V& value, K& key) const {
    std::lock_guard<std::mutex> oGuard(m_oLock);
    for (const auto& stEntry : m_oMap) {
      if (stEntry.second == value) {
        key = stEntry.first;
        return true;
      }
    }
    return false;
  }

 private:
  mutable std::mutex m_oLock;
  std::map<K, V> m_oMap;
};

struct TimeOfDay {
  int64_t lSec;
  int64_t lUsec;
};

struct RenderRect {
  int32_t lLeft = 0;
  int32_t lTop = 0;
  int32_t lRight = 0;
  int32_t lBottom = 0;
};

constexpr int kFileListError = 522;

// What JpegDataOutputUni reads from a picture bundle (the recorder's PictureBundle).
constexpr uint32_t kBundleMaxPictures = 121;
// Real bundles are a few megabytes: a larger one is damaged, never a reason to grow.
constexpr size_t kBundleMaxBytes = (128u << 20) + 12;
constexpr uint32_t kBundleHeadMagic = 0x77AA77AA;
constexpr uint32_t kBundleTailMagic = 0x77AB77AB;
struct BundleView {
  uint32_t ulNum = 0;         // picture count
  uint32_t ulFirstStart = 0;  // offset of the first picture's data
  uint32_t aulLens[kBundleMaxPictures] = {};
  uint32_t ulXmlStart = 0;
  uint32_t ulXmlLen = 0;
};

class CommonResources {
 public:
  static CommonResources& Instance();

  // Paths from the user's home and the player library's folder.
  CommonResources();
  // Paths from the given home and player-library folder.
  CommonResources(const std::string& strHome, const std::string& strLibDir);
  CommonResources(const CommonResources&) = delete;
  CommonResources& operator=(const CommonResources&) = delete;

  // Configuration.
  void GetConfig();
  int InitialCfg(int lKeep);
  bool SaveConfig();
  int32_t GetValueLongCfg(const std::string& strKey);
  std::string GetValueStringCfg(const std::string& strKey);
  int JsonToConfig(const cJSON* pJson);
  int ConfigToJson(cJSON* pJson);
  std::string GetVersion();
  const std::string& GetConfigPath() const { return m_strCfgPath; }
  const std::string& GetVersionPath() const { return m_strVersionPath; }

  // Paths and identifiers.
  static std::string GetHomePath();
  static std::string GetPlayerLibDir();
  static void MakeUuid(char szUuid[17]);

  // Text: "wide" is UTF-16; the system code page is UTF-8.
  static std::string WstrToStr(const std::u16string& wstrText);
  static std::string WstrToUtf8(const std::u16string& wstrText);
  static std::string StrToUtf8(const std::string& strText);
  static std::u16string Utf8ToWstr(const std::string& strText);

  // RFC 4648 Base64: the text length + 1; the decoder gives the byte count.
  static int Base64encode(const void* pData, std::string& strOut, size_t ulLen);
  static int Base64decode(const std::string& strText, std::string& strOut);

  static TimeOfDay GetTimeOfDay();
  static int64_t GetTimeMs();

  // 0 when a socket of the kind binds to the address and port, 1 when it does not, 2 when
  // the address is neither IPv4 nor IPv6.
  static int TestUdpPort(const char* pszAddr, int lPort);
  static int TestTcpPort(const char* pszAddr, int lPort);
  // A free even local port in 53000-62999 for a stream (kind 0 UDP, 1 TCP); 0 when none.
  uint16_t AllocStreamPort(int lKind);

  static void UlongToStr(std::string& strText, bool bNetOrder, uint32_t ulValue);
  static void IdToHexStr(const uint8_t aucId[8], std::string& strText);
  static void SplitParams(const std::string& strText, std::string& strPart1, std::string& strPart2,
                          std::string& strPart3);
  // Creates the folder that holds the path's last component, with its parents: 0, 1, 2.
  static int CreateDirW(const std::string& strPath);
  // Writes a file whole, making its folders when it cannot be opened. A failed write removes
  // the file, so that no cut file is left; errno tells why it failed.
  enum class FileSaved { kSaved, kNoFolder, kNoOpen, kNotWritten };
  static FileSaved SaveWholeFile(const std::string& strPath, const uint8_t* pucData, size_t ulLen);
  // Files of a folder whose extension is one of the suffixes: 0, or kFileListError.
  static int GetFilePathList(const std::string& strFolder,
                             const std::vector<std::string>& vecSuffixes, cJSON* pArray,
                             int& lCount);
  static bool MatchSuffix(const std::string& strExt, const std::vector<std::string>& vecSuffixes);
  // Reads one whole picture bundle into the view and the first data byte of each item (0 for
  // an empty one; a table of kBundleMaxPictures): 0, or 2 when it is no valid bundle.
  static int JpegDataOutputUni(const uint8_t* pucData, size_t ulLen, BundleView* pstView,
                               uint8_t* pucFirstBytes);

  // HTTP Digest.
  static bool GetQuotedValue(const char* pszKey, const std::string& strText, std::string& strValue);
  static void ToHexString(char* pszBuf);
  // Builds the Authorization header line from a challenge (a WWW-Authenticate value or a
  // whole reply); false when there is no usable Digest challenge. pszCnonce replaces the
  // generated client nonce (tests).
  static bool MakeDigestAuthHeader(const std::string& strPassword, const std::string& strChallenge,
                                   const std::string& strUser, const std::string& strMethod,
                                   const std::string& strUri, std::string& strHeader,
                                   const char* pszCnonce = nullptr);
  // Fetches the server's challenge with the unauthenticated request: 0 with the header, else 1.
  static int GetFileDigestHeader(int lKind, DigestRequest& stReq);
  // 0 when connected or a non-blocking connect is under way; the address failure code; or 1
  // after closing the socket.
  static int SubSocketConnect(int& fd, const char* pszAddr, int lPort, int lKind);

  // The browser's render-window rectangle cached per browser kind (1 and 3).
  RenderRect GetRenderRect(int lKind);
  void SetRenderRect(int lKind, const RenderRect& stRect);

  // The local-port picker of the panes: an even port in the range whose UDP and TCP binds on
  // the address succeed, kept for the player port in the local-port map: 0, 1 (none, or the
  // player port has one), 2 (the range is empty).
  int32_t PickLocalPort(int32_t lPlayerPort, const std::string& strLocalIp, uint16_t& usLocalPort);
  // The picker's range and its rotating next value (0: chosen afresh).
  void SetLocalPortRange(uint16_t usLow, uint16_t usHigh, uint16_t usNext);
  uint16_t LocalPortNext();
  // Player port to local port (pane port picker).
  CLockMap<int32_t, uint16_t> m_oLocalPortMap;

 private:
  static uint32_t RandomU32();
  void InitDefaultLongCfg();
  void InitDefaultStringCfg(const std::string& strHome);

  uint32_t m_ulNextStreamPort = 53000;
  std::string m_strVersionPath;
  std::map<std::string, int32_t> m_mapDefaultLong;
  std::map<std::string, std::string> m_mapDefaultString;
  std::string m_strHome;
  std::string m_strCfgPath;
  std::map<std::string, int32_t> m_mapLongCfg;
  std::map<std::string, std::string> m_mapStringCfg;
  plat::RecursiveLock m_oCfgLock;
  std::mutex m_oStreamPortLock;
  // Guards the picker's range and next value, and makes one search at a time.
  std::mutex m_oLocalPortLock;
  uint16_t m_usLocalPortLow = 32768;
  uint16_t m_usLocalPortHigh = 65535;
  uint16_t m_usLocalPortNext = 0;
  std::mutex m_oRectLock;
  RenderRect m_stRectKind1;
  RenderRect m_stRectKind3;
};

#define COMRESOURCE_MANAGER() (&CommonResources::Instance())
