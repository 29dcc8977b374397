/*
 * Loads the RSA key pair from its text file, or makes a new pair and writes it there when the file
 * yields no whole key. The load step tries reading and parsing first, and runs the generator, the
 * formatter and the file replacement only if that fails. Formatting, parsing and generating reach
 * the hexadecimal numbers through one shared table of names, offsets and sizes. The loader's key
 * text and the working key records are wiped after use because they hold the private half.
 */
#include "bridge/stream_key.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/common_resources.h"
#include "base/log.h"
#include "platform/fs.h"

namespace {

struct KeyField {
  const char* pszName;
  size_t ulOffset;
  size_t ulSize;
};

// The order counts elsewhere too: MakeKey lists its source pointers in this order, and
// StreamKey_Parse gives entry i the bit 4 << i. A new entry also changes the 0x1FF mask.
const KeyField kHexFields[] = {
    {"N", offsetof(RSA_INFO_S, szN), sizeof(RSA_INFO_S::szN)},
    {"D", offsetof(RSA_INFO_S, szD), sizeof(RSA_INFO_S::szD)},
    {"P", offsetof(RSA_INFO_S, szP), sizeof(RSA_INFO_S::szP)},
    {"Q", offsetof(RSA_INFO_S, szQ), sizeof(RSA_INFO_S::szQ)},
    {"DP", offsetof(RSA_INFO_S, szDP), sizeof(RSA_INFO_S::szDP)},
    {"DQ", offsetof(RSA_INFO_S, szDQ), sizeof(RSA_INFO_S::szDQ)},
    {"QP", offsetof(RSA_INFO_S, szQP), sizeof(RSA_INFO_S::szQP)},
};

bool IsHex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// At most nine digits, so the largest value, 999999999, fits int32_t. A sign or a space fails, and
// value is then left as it was.
bool ParseInt(const std::string& s, int32_t& value) {
  if (s.empty() || s.size() > 9) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = int32_t(v);
  return true;
}

void Wipe(void* p, size_t n) { explicit_bzero(p, n); }

// The text goes to a new file that only the user can read, then replaces the old one.
bool WritePrivate(const std::string& strPath, const std::string& strText) {
  std::string tmp = strPath + ".tmp";
  // A leftover from an interrupted write would make O_EXCL fail.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < strText.size()) {
    ssize_t n = write(fd, strText.data() + done, strText.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  // The data must be on disk before the rename, or a crash could leave a short file under the real
  // name.
  bool ok = done == strText.size() && fsync(fd) == 0;
  // close stands on the left so that it runs even when ok is already false.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), strPath.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool CopyField(char* pszDst, size_t ulSize, const char* pszSrc) {
  size_t len = strnlen(pszSrc, ulSize);
  if (len >= ulSize) return false;
  std::memcpy(pszDst, pszSrc, len + 1);
  return true;
}

// Generates into a temporary record, then copies field by field. A number too long for its field
// gives ZQRSA_ERR_FAILED, with stKey only partly filled.
int MakeKey(RSA_INFO_S& stKey) {
  RSA_INFO_EX_S ex{};
  ex.iBits = kStreamKeyBits;
  ex.iE = 65537;
  int rc = ZQRSA_Genkey(&ex);
  if (rc == ZQRSA_OK) {
    stKey = RSA_INFO_S{};
    stKey.iBits = ex.iBits;
    stKey.iE = ex.iE;
    const char* src[] = {ex.szN, ex.szD, ex.szP, ex.szQ, ex.szDP, ex.szDQ, ex.szQP};
    for (size_t i = 0; i < sizeof kHexFields / sizeof kHexFields[0] && rc == ZQRSA_OK; ++i)
      if (!CopyField(reinterpret_cast<char*>(&stKey) + kHexFields[i].ulOffset, kHexFields[i].ulSize, src[i]))
        rc = ZQRSA_ERR_FAILED;
  }
  Wipe(&ex, sizeof ex);
  return rc;
}

}  // namespace

std::string StreamKey_Format(const RSA_INFO_S& stKey) {
  std::string text = "bits=" + std::to_string(stKey.iBits) + "\ne=" + std::to_string(stKey.iE) + "\n";
  for (const auto& f : kHexFields) {
    const char* value = reinterpret_cast<const char*>(&stKey) + f.ulOffset;
    text += std::string(f.pszName) + "=" + std::string(value, strnlen(value, f.ulSize)) + "\n";
  }
  return text;
}

// Fills a local key and copies it out only when it is whole, so stKey keeps its content on
// failure. Lines may come in any order and blank ones are skipped, but an unknown or repeated name
// fails the text. Nothing is trimmed, so a carriage return at a line's end fails too.
bool StreamKey_Parse(const std::string& strText, RSA_INFO_S& stKey) {
  RSA_INFO_S key{};
  uint32_t seen = 0;  // one bit per field: bits, e, then the hexadecimal ones
  size_t pos = 0;
  bool ok = true;
  while (ok && pos < strText.size()) {
    size_t end = strText.find('\n', pos);
    std::string line = strText.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? strText.size() : end + 1;
    if (line.empty()) continue;
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (eq == std::string::npos) {
      ok = false;
    } else if (name == "bits" || name == "e") {
      uint32_t bit = name == "bits" ? 1u : 2u;
      ok = !(seen & bit) && ParseInt(value, name == "bits" ? key.iBits : key.iE);
      seen |= bit;
    } else {
      ok = false;
      for (size_t i = 0; i < sizeof kHexFields / sizeof kHexFields[0]; ++i) {
        if (name != kHexFields[i].pszName) continue;
        uint32_t bit = 4u << i;
        // Staying below the field size leaves a terminating zero in the zeroed record after the
        // copied digits.
        ok = !(seen & bit) && IsHex(value) && value.size() < kHexFields[i].ulSize;
        if (ok) std::memcpy(reinterpret_cast<char*>(&key) + kHexFields[i].ulOffset, value.data(), value.size());
        seen |= bit;
      }
    }
    Wipe(line.data(), line.size());
    Wipe(value.data(), value.size());
  }
  // 0x1FF is all nine bits: 1 for bits, 2 for e, then 4 up to 256 for N to QP.
  ok = ok && seen == 0x1FF && key.iBits > 0 && key.iBits <= kStreamKeyBits && key.iE > 1;
  if (ok) stKey = key;
  Wipe(&key, sizeof key);
  return ok;
}

int StreamKey_Load(const std::string& strPath, RSA_INFO_S& stKey) {
  std::string text;
  if (plat::ReadFile(strPath, text)) {
    bool parsed = StreamKey_Parse(text, stKey);
    Wipe(text.data(), text.size());
    if (parsed) {
      chmod(strPath.c_str(), 0600);  // a copy made by hand may be readable by others
      return 0;
    }
    WRITE_LOG("Stream Key File Is Not A Key, Make A New One.\n");
  }
  // Reached for a file that could not be read as well as for a malformed one.
  int rc = MakeKey(stKey);
  if (rc != ZQRSA_OK) {
    WRITE_LOG("ZQRSA_Genkey Failed, Error[%d].\n", rc);
    return rc;
  }
  text = StreamKey_Format(stKey);
  size_t slash = strPath.rfind('/');
  if (slash != std::string::npos && slash > 0) plat::MakeDirs(strPath.substr(0, slash));
  bool written = WritePrivate(strPath, text);
  Wipe(text.data(), text.size());
  // stKey already holds the new pair here, so code 1 means that it exists in memory only.
  if (!written) {
    WRITE_LOG("Write Stream Key File Failed, Error[%d].\n", errno);
    return 1;
  }
  return 0;
}

std::string StreamKey_Path() {
  std::string cfg = COMRESOURCE_MANAGER()->GetConfigPath();
  size_t slash = cfg.rfind('/');
  return (slash == std::string::npos ? std::string(".") : cfg.substr(0, slash)) + "/StreamKey.txt";
}
