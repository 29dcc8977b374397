#include "base/common_resources.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/charset.h"
#include "base/log.h"
#include "base/net_util.h"
#include "base/xml_doc.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/dl.h"
#include "platform/fs.h"
#include "platform/net.h"

namespace {

constexpr uint32_t kStreamPortBase = 53000;
constexpr uint32_t kStreamPortRange = 10000;
constexpr size_t kMaxSuffixes = 8;
constexpr size_t kSuffixChars = 5;
const char kCfgRoot[] = "CONFIG_ROOT";
const char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const struct {
  const char* pszKey;
  int32_t lValue;
} kDefaultLongCfg[] = {
    {"streamtype", 2},       {"transprotol", 1},       {"rendscale", 1},
    {"fluency", 1},          {"displayTime", 0},       {"cacheFrameNum", 6},
    {"recordsize", 1024},    {"protype", 1},           {"intelligentmark", 0},
    {"tcpouttime", 4},       {"posposition", 0},       {"posfontsize", 0},
    {"posfontcolor", 0},     {"poskeepaliveTime", 0},  {"posselfadaption", 0},
    {"rendermode", 0},       {"transstrategy", 0},     {"snapmode", 1},
    {"videoformat", 1},      {"untriggeredtarget", 0}, {"audiocodetype", 0},
    {"recordsecttype", 1},   {"recordsectvalue", 30},  {"recordoverwrite", 0},
    {"rcdtotalcap", 10},     {"displayproperty", 0},   {"templateimport", 0},
    {"templatename", 0},     {"smarttag", 1},          {"targetveh", 1},
    {"targetnonveh", 1},     {"targetperson", 1},      {"displaybodypic", 1},
    {"osdinfosize", 125},    {"thermaldetect", 1},     {"tempedetect", 1},
    {"displaytempeinfo", 1}, {"tempeinfoplace", 0},
};

// A decimal configuration value; what does not read as a number gives 0.
int32_t ParseLong(const std::string& strText) {
  long long llValue = std::strtoll(strText.c_str(), nullptr, 10);
  if (llValue > INT32_MAX) return INT32_MAX;
  if (llValue < INT32_MIN) return INT32_MIN;
  return int32_t(llValue);
}

int Base64Index(char c) {
  const char* p = c ? std::strchr(kBase64Chars, c) : nullptr;
  return p ? int(p - kBase64Chars) : -1;
}

// The first n characters (code points) of a UTF-8 text.
std::string FirstChars(const std::string& strText, size_t n) {
  size_t i = 0;
  for (size_t k = 0; i < strText.size() && k < n; ++k) {
    i++;
    while (i < strText.size() && (static_cast<unsigned char>(strText[i]) & 0xC0) == 0x80) i++;
  }
  return strText.substr(0, i);
}

int TestPort(const char* pszAddr, int lPort, int lType) {
  int lKind = NET_ADDR_UNKNOWN;
  Net_AddrType_Get(pszAddr, &lKind);
  if (lKind == NET_ADDR_UNKNOWN) return 2;
  int fd = socket(lKind == NET_ADDR_IPV4 ? AF_INET : AF_INET6, lType, 0);
  if (fd < 0) return 1;
  if (lType == SOCK_STREAM) {
    plat::SetNonBlocking(fd, true);
    Net_Socket_SetReuseAddr(fd);
  }
  sockaddr_storage stAddr;
  socklen_t ulLen = 0;
  int lRet = Net_Sockaddr_Create(lKind, pszAddr, lPort, stAddr, ulLen) == 0 &&
                     Net_Socket_Bind(fd, reinterpret_cast<sockaddr*>(&stAddr), ulLen) == 0
                 ? 0
                 : 1;
  Net_Socket_Close(fd);
  return lRet;
}

}  // namespace

CommonResources& CommonResources::Instance() {
  static CommonResources s_oInstance;
  return s_oInstance;
}

CommonResources::CommonResources() : CommonResources(GetHomePath(), GetPlayerLibDir()) {}

CommonResources::CommonResources(const std::string& strHome, const std::string& strLibDir)
    : m_strVersionPath(strLibDir + "/Corvex_NVR.xml"),
      m_strHome(strHome),
      m_strCfgPath(strHome + "/Corvex_NVR/config/CorvexCfg.xml") {
  InitDefaultLongCfg();
  InitDefaultStringCfg(strHome);
  m_mapLongCfg = m_mapDefaultLong;
  m_mapStringCfg = m_mapDefaultString;
}

void CommonResources::InitDefaultLongCfg() {
  for (const auto& stKey : kDefaultLongCfg) m_mapDefaultLong[stKey.pszKey] = stKey.lValue;
}

void CommonResources::InitDefaultStringCfg(const std::string& strHome) {
  m_mapDefaultString["defaultpath"] = strHome + "/Corvex_NVR/";
  m_mapDefaultString["localjpgpath"] = strHome + "/Corvex_NVR/LightJPEG/";
  m_mapDefaultString["templatepath"] = "D:\\ImageTest";
}

std::string CommonResources::GetHomePath() { return plat::HomeDir(); }

std::string CommonResources::GetPlayerLibDir() {
  void* pLib = plat::LibOpen("libZQPlayer.so");
  if (!pLib) return "";
  void* pSym = plat::LibSym(pLib, "ZQPlayer_GetVersion");
  std::string strDir = pSym ? plat::LibDirOf(pSym) : "";
  plat::LibClose(pLib);
  return strDir == "." ? "" : strDir;
}

void CommonResources::GetConfig() {
  plat::LockGuard oGuard(m_oCfgLock);
  CXmlDoc oDoc;
  if (!oDoc.Load(m_strCfgPath) || !oDoc.FindElement(kCfgRoot) || !oDoc.EnterElement()) {
    if (InitialCfg(0) != 0) WRITE_LOG("InitialCfg Is Failed. \n");
    return;
  }
  bool bComplete = true;
  // Each key is looked for from the first child again, so hand-edited files in any key
  // order keep their values.
  auto fnFind = [&oDoc](const std::string& strKey) {
    oDoc.LeaveElement();
    oDoc.EnterElement();
    return oDoc.FindElement(strKey);
  };
  for (auto& stEntry : m_mapLongCfg) {
    if (fnFind(stEntry.first)) {
      stEntry.second = ParseLong(oDoc.GetText());
    } else {
      stEntry.second = m_mapDefaultLong[stEntry.first];
      bComplete = false;
    }
  }
  for (auto& stEntry : m_mapStringCfg) {
    if (fnFind(stEntry.first)) {
      stEntry.second = oDoc.GetText();
    } else {
      stEntry.second = m_mapDefaultString[stEntry.first];
      bComplete = false;
    }
  }
  if (!bComplete) {
    if (InitialCfg(1) != 0) WRITE_LOG("InitialCfg Is Failed. \n");
    return;
  }
  oDoc.LeaveElement();
}

int CommonResources::InitialCfg(int lKeep) {
  plat::LockGuard oGuard(m_oCfgLock);
  if (lKeep == 0) {
    m_mapLongCfg = m_mapDefaultLong;
    m_mapStringCfg = m_mapDefaultString;
  }
  if (!plat::MakeDirs(m_strHome + "/Corvex_NVR/config") || !SaveConfig()) {
    WRITE_LOG("InitialCfg Is Failed. \n");
    return 1;
  }
  return 0;
}

bool CommonResources::SaveConfig() {
  plat::LockGuard oGuard(m_oCfgLock);
  CXmlDoc oDoc;
  oDoc.AddElement(kCfgRoot, "");
  oDoc.EnterElement();
  for (const auto& stEntry : m_mapLongCfg)
    oDoc.AddElement(stEntry.first, std::to_string(stEntry.second));
  for (const auto& stEntry : m_mapStringCfg) oDoc.AddElement(stEntry.first, stEntry.second);
  return oDoc.Save(m_strCfgPath);
}

int32_t CommonResources::GetValueLongCfg(const std::string& strKey) {
  plat::LockGuard oGuard(m_oCfgLock);
  auto it = m_mapLongCfg.find(strKey);
  if (strKey.empty() || it == m_mapLongCfg.end()) {
    WRITE_LOG("Config Item(%s) Not Found \n", strKey.c_str());
    return 0;
  }
  return it->second;
}

std::string CommonResources::GetValueStringCfg(const std::string& strKey) {
  plat::LockGuard oGuard(m_oCfgLock);
  auto it = m_mapStringCfg.find(strKey);
  if (it == m_mapStringCfg.end()) {
    WRITE_LOG("Config Item(%s) Not Found \n", strKey.c_str());
    return "";
  }
  return it->second;
}

int CommonResources::JsonToConfig(const cJSON* pJson) {
  plat::LockGuard oGuard(m_oCfgLock);
  for (auto& stEntry : m_mapLongCfg) {
    const cJSON* pItem = cJSON_GetObjectItemCaseSensitive(pJson, stEntry.first.c_str());
    if (cJSON_IsNumber(pItem)) stEntry.second = pItem->valueint;
  }
  for (auto& stEntry : m_mapStringCfg) {
    const cJSON* pItem = cJSON_GetObjectItemCaseSensitive(pJson, stEntry.first.c_str());
    if (cJSON_IsString(pItem) && pItem->valuestring) stEntry.second = pItem->valuestring;
  }
  SaveConfig();
  return 0;
}

int CommonResources::ConfigToJson(cJSON* pJson) {
  plat::LockGuard oGuard(m_oCfgLock);
  for (const auto& stEntry : m_mapLongCfg)
    cJSON_AddNumberToObject(pJson, stEntry.first.c_str(), stEntry.second);
  for (const auto& stEntry : m_mapStringCfg)
    cJSON_AddStringToObject(pJson, stEntry.first.c_str(), stEntry.second.c_str());
  return 0;
}

std::string CommonResources::GetVersion() {
  CXmlDoc oDoc;
  std::string strVersion;
  if (oDoc.Load(m_strVersionPath)) {
    // The version element is the root, or a child of it.
    if (oDoc.FindElement("version") ||
        (oDoc.FindElement("") && oDoc.EnterElement() && oDoc.FindElement("version")))
      strVersion = oDoc.GetText();
  }
  WRITE_LOG("Version Is = %s. \n", strVersion.c_str());
  return strVersion;
}

uint32_t CommonResources::RandomU32() {
  static std::random_device s_oDevice;
  static std::mutex s_oLock;
  std::lock_guard<std::mutex> oGuard(s_oLock);
  return s_oDevice();
}

void CommonResources::MakeUuid(char szUuid[17]) {
  for (int i = 0; i < 8; ++i) {
    uint32_t r = RandomU32() % 255;
    if (i == 6)
      std::snprintf(szUuid + 2 * i, 3, "4%x", unsigned(r % 15));
    else
      std::snprintf(szUuid + 2 * i, 3, "%02x", unsigned(r));
  }
  szUuid[16] = '\0';
}

std::string CommonResources::WstrToStr(const std::u16string& wstrText) {
  return WstrToUtf8(wstrText);
}

std::string CommonResources::WstrToUtf8(const std::u16string& wstrText) {
  std::string strIn(reinterpret_cast<const char*>(wstrText.data()), wstrText.size() * 2);
  std::string strOut;
  Charset_Convert("UTF-16LE", "UTF-8", strIn, strOut);
  return strOut;
}

std::string CommonResources::StrToUtf8(const std::string& strText) {
  return WstrToUtf8(Utf8ToWstr(strText));
}

std::u16string CommonResources::Utf8ToWstr(const std::string& strText) {
  std::string strOut;
  CharsetReport stReport;
  if (strText.empty() || !Charset_Convert("UTF-8", "UTF-16LE", strText, strOut, &stReport) ||
      stReport.ulLost || stReport.bTruncated)
    return u"";
  std::u16string wstrOut(strOut.size() / 2, u'\0');
  for (size_t i = 0; i < wstrOut.size(); ++i) {
    wstrOut[i] = char16_t(uint8_t(strOut[2 * i]) | uint8_t(strOut[2 * i + 1]) << 8);
  }
  return wstrOut;
}

int CommonResources::Base64encode(const void* pData, std::string& strOut, size_t ulLen) {
  const auto* p = static_cast<const uint8_t*>(pData);
  strOut.clear();
  for (size_t i = 0; i < ulLen; i += 3) {
    uint32_t ulBits = uint32_t(p[i]) << 16;
    if (i + 1 < ulLen) ulBits |= uint32_t(p[i + 1]) << 8;
    if (i + 2 < ulLen) ulBits |= p[i + 2];
    strOut += kBase64Chars[ulBits >> 18 & 63];
    strOut += kBase64Chars[ulBits >> 12 & 63];
    strOut += i + 1 < ulLen ? kBase64Chars[ulBits >> 6 & 63] : '=';
    strOut += i + 2 < ulLen ? kBase64Chars[ulBits & 63] : '=';
  }
  return int(strOut.size() + 1);
}

int CommonResources::Base64decode(const std::string& strText, std::string& strOut) {
  strOut.clear();
  uint32_t ulBits = 0;
  int lHeld = 0;
  for (char c : strText) {
    int v = Base64Index(c);
    if (v < 0) break;  // '=' or any other character ends the run
    ulBits = ulBits << 6 | uint32_t(v);
    if (++lHeld == 4) {
      strOut += char(ulBits >> 16);
      strOut += char(ulBits >> 8);
      strOut += char(ulBits);
      ulBits = 0;
      lHeld = 0;
    }
  }
  if (lHeld == 3) {
    strOut += char(ulBits >> 10);
    strOut += char(ulBits >> 2);
  } else if (lHeld == 2) {
    strOut += char(ulBits >> 4);
  }
  return int(strOut.size());
}

TimeOfDay CommonResources::GetTimeOfDay() {
  uint64_t ullMs = plat::MonoMs();
  return TimeOfDay{int64_t(ullMs / 1000), int64_t(ullMs % 1000) * 1000};
}

int64_t CommonResources::GetTimeMs() {
  TimeOfDay stNow = GetTimeOfDay();
  return stNow.lSec * 1000 + stNow.lUsec / 1000;
}

int CommonResources::TestUdpPort(const char* pszAddr, int lPort) {
  return TestPort(pszAddr, lPort, SOCK_DGRAM);
}

int CommonResources::TestTcpPort(const char* pszAddr, int lPort) {
  return TestPort(pszAddr, lPort, SOCK_STREAM);
}

uint16_t CommonResources::AllocStreamPort(int lKind) {
  if (lKind != 0 && lKind != 1) return 0;
  std::lock_guard<std::mutex> oGuard(m_oStreamPortLock);
  int fd = socket(AF_INET, lKind == 0 ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (fd < 0) return 0;
  uint32_t ulFound = 0;
  for (uint32_t i = 0; i < kStreamPortRange && !ulFound; i += 2) {
    uint32_t ulCandidate =
        kStreamPortBase + (m_ulNextStreamPort + i - kStreamPortBase) % kStreamPortRange;
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    stAddr.sin_port = htons(uint16_t(ulCandidate));
    if (Net_Socket_Bind(fd, reinterpret_cast<sockaddr*>(&stAddr), sizeof stAddr) == 0)
      ulFound = ulCandidate;
  }
  Net_Socket_Close(fd);
  if (!ulFound) return 0;
  m_ulNextStreamPort = kStreamPortBase + (ulFound + 2 - kStreamPortBase) % kStreamPortRange;
  return uint16_t(ulFound);
}

int32_t CommonResources::PickLocalPort(int32_t lPlayerPort, const std::string& strLocalIp, uint16_t& usLocalPort) {
  // One search at a time: two searches testing the same candidate would both keep it.
  std::lock_guard<std::mutex> lk(m_oLocalPortLock);
  uint32_t low = m_usLocalPortLow, high = m_usLocalPortHigh;
  if (low > high) return 2;
  uint32_t range = high - low + 1;
  uint32_t tries = (range & ~1u) <= 2000 ? range / 2 + 1 : 1000;
  if (m_usLocalPortNext == 0) {
    int32_t seed = int32_t(uint32_t(GetTimeMs()) ^ uint32_t(getpid()));
    if (seed == 0) seed = 0x12345987;
    // Park and Miller's step in wrapping 32-bit arithmetic.
    int32_t r = int32_t(uint32_t(seed) * 16807u - uint32_t(seed / 127773) * 2147483647u);
    if (r < 0) r += 2147483647;
    m_usLocalPortNext = uint16_t(low + uint32_t(r & 0x7FFF) % range);
  }
  for (uint32_t t = 0; t < tries; ++t) {
    uint32_t p = m_usLocalPortNext;
    if (p & 1) p -= 1;
    uint16_t existing = 0;
    if (m_oLocalPortMap.Find(lPlayerPort, existing)) return 1;
    uint32_t after = low + (p - low + 2) % range;
    if (TestUdpPort(strLocalIp.c_str(), int(p)) == 0 && TestTcpPort(strLocalIp.c_str(), int(p)) == 0) {
      m_oLocalPortMap.Insert(lPlayerPort, uint16_t(p));
      m_usLocalPortNext = uint16_t(p > high - 2 ? 0 : after);
      usLocalPort = uint16_t(p);
      return 0;
    }
    m_usLocalPortNext = uint16_t(after);
  }
  WRITE_LOG("Generate A Stream Related Port Failed !\n");
  m_usLocalPortNext = 0;
  return 1;
}

void CommonResources::SetLocalPortRange(uint16_t usLow, uint16_t usHigh, uint16_t usNext) {
  std::lock_guard<std::mutex> lk(m_oLocalPortLock);
  m_usLocalPortLow = usLow;
  m_usLocalPortHigh = usHigh;
  m_usLocalPortNext = usNext;
}

uint16_t CommonResources::LocalPortNext() {
  std::lock_guard<std::mutex> lk(m_oLocalPortLock);
  return m_usLocalPortNext;
}

void CommonResources::UlongToStr(std::string& strText, bool bNetOrder, uint32_t ulValue) {
  strText += std::to_string(bNetOrder ? ntohl(ulValue) : ulValue);
}

void CommonResources::IdToHexStr(const uint8_t aucId[8], std::string& strText) {
  char szHex[17];
  Digest_ToHex(aucId, 8, szHex);
  strText += szHex;
}

void CommonResources::SplitParams(const std::string& strText, std::string& strPart1,
                                  std::string& strPart2, std::string& strPart3) {
  size_t ulFirst = strText.find(';');
  if (ulFirst == std::string::npos) {
    strPart1 = strText;
    return;
  }
  strPart1 = strText.substr(0, ulFirst);
  size_t ulSecond = strText.find(';', ulFirst + 1);
  if (ulSecond == std::string::npos) {
    strPart2 = strText.substr(ulFirst + 1);
    return;
  }
  strPart2 = strText.substr(ulFirst + 1, ulSecond - ulFirst - 1);
  strPart3 = strText.substr(ulSecond + 1);
}

int CommonResources::CreateDirW(const std::string& strPath) {
  if (strPath.empty()) return 2;
  size_t ulSep = strPath.find_last_of("/\\");
  if (ulSep == std::string::npos) {
    WRITE_LOG("CreateDirW Fail, Not Find '\\' \n");
    return 1;
  }
  std::string strFolder = strPath.substr(0, ulSep);
  for (char& c : strFolder) {
    if (c == '\\') c = '/';
  }
  if (!strFolder.empty() && !plat::MakeDirs(strFolder)) {
    WRITE_LOG("CreateDirW Fail, _wmkdir Failed. \n");
    return 1;
  }
  return 0;
}

CommonResources::FileSaved CommonResources::SaveWholeFile(const std::string& strPath, const uint8_t* pucData,
                                                          size_t ulLen) {
  FILE* pFile = std::fopen(strPath.c_str(), "wb");
  if (!pFile) {
    if (CreateDirW(strPath) != 0) return FileSaved::kNoFolder;
    pFile = std::fopen(strPath.c_str(), "wb");
    if (!pFile) return FileSaved::kNoOpen;
  }
  bool bOk = std::fwrite(pucData, 1, ulLen, pFile) == ulLen;
  int lErr = errno;
  if (std::fclose(pFile) != 0 && bOk) {
    bOk = false;
    lErr = errno;
  }
  if (bOk) return FileSaved::kSaved;
  std::remove(strPath.c_str());
  errno = lErr;
  return FileSaved::kNotWritten;
}

namespace {
constexpr size_t kBundleHeadLen = 20;
}  // namespace

int CommonResources::JpegDataOutputUni(const uint8_t* pucData, size_t ulLen, BundleView* pstView,
                                       uint8_t* pucFirstBytes) {
  if (!pucData || !pstView || !pucFirstBytes) {
    WRITE_LOG("Param Invalid, JpegDataBuf[%p] JpegView[%p], FirstBytes[%p]. \n", static_cast<const void*>(pucData),
              static_cast<void*>(pstView), static_cast<void*>(pucFirstBytes));
    return 2;
  }
  if (ulLen < kBundleHeadLen) {
    WRITE_LOG("Bufflen Invalid, Bufflen[%zu] Less Than Data Head Len[%zu]. \n", ulLen, kBundleHeadLen);
    return 2;
  }
  // Sums are 64-bit and each length is checked against what is left, so that no crafted
  // length wraps past the checks.
  // The head, the XML, N and the tail: a bundle of no pictures is that long.
  uint64_t ullXml = plat::LoadU32BE(pucData + 16);
  if (ulLen < ullXml + 28) {
    WRITE_LOG("Bufflen Invalid, Bufflen[%zu] Less Than Need[%llu] \n", ulLen,
              static_cast<unsigned long long>(ullXml + 28));
    return 2;
  }
  uint32_t ulNum = plat::LoadU32BE(pucData + kBundleHeadLen + ullXml);
  if (ulNum > kBundleMaxPictures) {
    WRITE_LOG("JpegNum[%u] > Limit[121] \n", ulNum);
    return 2;
  }
  uint64_t ullNeed = ullXml + 24;
  for (uint32_t i = 0; i < ulNum; ++i) {
    if (ulLen < ullNeed + 4) {
      WRITE_LOG("[4]Bufflen Invalid, Bufflen[%zu] Less Than Need[%llu] \n", ulLen,
                static_cast<unsigned long long>(ullNeed + 4));
      return 2;
    }
    uint32_t ulItem = plat::LoadU32BE(pucData + ullNeed);
    ullNeed += 4;
    if (ulItem > ulLen - ullNeed) {
      WRITE_LOG("[4]Bufflen Invalid, Bufflen[%zu] Less Than Need[%llu] \n", ulLen,
                static_cast<unsigned long long>(ullNeed + ulItem));
      return 2;
    }
    pstView->aulLens[i] = ulItem;
    pucFirstBytes[i] = ulItem ? pucData[ullNeed] : 0;
    ullNeed += ulItem;
  }
  if (ulLen != ullNeed + 4) {
    WRITE_LOG("Jpeg Datalen Invalid, VehicleInfoLen[%llu] TempRealen[%llu] != Bufflen[%zu]",
              static_cast<unsigned long long>(ullXml), static_cast<unsigned long long>(ullNeed + 4), ulLen);
    return 2;
  }
  uint32_t ulTail = plat::LoadU32BE(pucData + ullNeed);
  if (ulTail != kBundleTailMagic) {
    WRITE_LOG("Jpeg Data Tail Invalid[%0x] \n", ulTail);
    return 2;
  }
  pstView->ulNum = ulNum;
  pstView->ulFirstStart = uint32_t(ullXml + 28);
  pstView->ulXmlStart = uint32_t(kBundleHeadLen);
  pstView->ulXmlLen = uint32_t(ullXml);
  return 0;
}

int CommonResources::GetFilePathList(const std::string& strFolder,
                                     const std::vector<std::string>& vecSuffixes, cJSON* pArray,
                                     int& lCount) {
  if (vecSuffixes.size() > kMaxSuffixes) {
    WRITE_LOG("Too Many Suffixes.\n");
    return kFileListError;
  }
  std::vector<std::string> vecSlots;
  for (const std::string& strSuffix : vecSuffixes)
    vecSlots.push_back(FirstChars(strSuffix, kSuffixChars));
  std::error_code oErr;
  std::filesystem::directory_iterator it(strFolder, oErr);
  if (oErr) {
    WRITE_LOG("FindFirstFileW Failed.\n");
    return kFileListError;
  }
  lCount = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(oErr)) {
    if (it->is_directory(oErr)) continue;
    std::string strName = it->path().filename().string();
    size_t ulDot = strName.rfind('.');
    if (ulDot == std::string::npos || !MatchSuffix(strName.substr(ulDot), vecSlots)) continue;
    lCount++;
    cJSON_AddItemToArray(pArray, cJSON_CreateString((strFolder + "/" + strName).c_str()));
  }
  return 0;
}

bool CommonResources::MatchSuffix(const std::string& strExt,
                                  const std::vector<std::string>& vecSuffixes) {
  for (const std::string& strSuffix : vecSuffixes) {
    if (strExt == strSuffix) return true;
  }
  return false;
}

RenderRect CommonResources::GetRenderRect(int lKind) {
  std::lock_guard<std::mutex> oGuard(m_oRectLock);
  return lKind == 3 ? m_stRectKind3 : m_stRectKind1;
}

void CommonResources::SetRenderRect(int lKind, const RenderRect& stRect) {
  std::lock_guard<std::mutex> oGuard(m_oRectLock);
  (lKind == 3 ? m_stRectKind3 : m_stRectKind1) = stRect;
}
