// The page's local files, folders and dialogs: the page cannot touch the disk, so the player
// window does it for it. The choosers are the platform's (zenity), run modally on the
// connection thread that received the command.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/common_resources.h"
#include "base/log.h"
#include "platform/dialogs.h"
#include "windows/page_event.h"
#include "windows/player_dlg.h"

namespace {

// The limit counts bytes of the UTF-8 path together with its closing slash. In BrowseDir a folder
// path of 164 bytes without the slash becomes 165 and passes, while one of 165 becomes 166 and is
// refused.
constexpr size_t kMaxDirPath = 165;
constexpr size_t kMaxFilterText = 128;
constexpr uint32_t kMaxBundleXml = 115200;
constexpr uint8_t kTsSync = 0x47;
const char kBom[] = "\xEF\xBB\xBF";

const plat::DlgFilter kTextFilter{"Text Files", {"*.txt"}};
const plat::DlgFilter kCsvFilter{"CSV Files", {"*.csv"}};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The last path component, by either separator.
std::string LastComponent(const std::string& strPath) {
  // A path that ends in a separator gives an empty name, which the callers then treat as a name
  // without an extension.
  size_t ulSep = strPath.find_last_of("/\\");
  return ulSep == std::string::npos ? strPath : strPath.substr(ulSep + 1);
}

bool IsPictureSuffix(const std::string& strExt) {
  // The comparison is exact, so a suffix has to be in one of these spellings for GetLocalFile to
  // send the file as Base64.
  static const char* const kSuffixes[] = {".jpg", ".JPG", ".jpeg", ".JPEG", ".bmp", ".BMP", ".png", ".PNG"};
  for (const char* s : kSuffixes)
    if (strExt == s) return true;
  return false;
}

// The name with the extension added when its last component has none.
std::string WithExtension(const std::string& strPath, const char* pszExt) {
  // Just the last component is searched, so a dot in a folder does not count: "/a.b/list" with
  // "txt" becomes "/a.b/list.txt", while "list.v2" stays as it is.
  return LastComponent(strPath).find('.') == std::string::npos ? strPath + "." + pszExt : strPath;
}

// Patterns of the page's type text: "*.jpg;*.png" gives two.
std::vector<std::string> Patterns(const std::string& strType) {
  std::vector<std::string> v;
  size_t ulStart = 0;
  // Each pass takes the piece up to the next ';' or the end. Setting the end to size() moves the
  // start to size() + 1 and ends the loop. Empty pieces are skipped, so "*.jpg;;" gives one
  // pattern and an empty text gives none.
  while (ulStart <= strType.size()) {
    size_t ulEnd = strType.find(';', ulStart);
    if (ulEnd == std::string::npos) ulEnd = strType.size();
    if (ulEnd > ulStart) v.push_back(strType.substr(ulStart, ulEnd - ulStart));
    ulStart = ulEnd + 1;
  }
  return v;
}

}  // namespace

// The answer travels in lFileExist and the return value is 0 either way. A folder counts as
// existing too, since the test is for presence and not for a regular file.
int32_t CPlayerDlg::IsFileExist(const std::string& strFileName, int32_t& lFileExist) {
  lFileExist = access(strFileName.c_str(), F_OK) == 0 ? 1 : 0;
  return 0;
}

// Lets the user choose a save path and opens it as the one file that WriteFile and CloseNewFile
// work on. It returns 515 when a file is still open or the dialog failed, 517 on cancel and 509
// when the path cannot be opened.
int32_t CPlayerDlg::OpenNewFile(int32_t lFileTypeIn, const std::string& strDefName, int32_t& lFileTypeOut) {
  plat::FileDialog stDlg;
  stDlg.eKind = plat::FileDialog::kSave;
  stDlg.strFileName = strDefName;
  const char* pszExt = lFileTypeIn == 1 ? "csv" : "txt";
  if (lFileTypeIn == 0) stDlg.vecFilters = {kTextFilter};
  else if (lFileTypeIn == 1) stDlg.vecFilters = {kCsvFilter};
  else stDlg.vecFilters = {kTextFilter, kCsvFilter};
  // The lock is held while the dialog is up, so a second OpenNewFile cannot pass the check below
  // before m_pNewFile is set. WriteFile and CloseNewFile wait for the dialog as well.
  std::lock_guard<std::mutex> lk(m_oFileLock);
  if (m_pNewFile) {
    WRITE_LOG("Open File Failed, File Exist. \n");
    return 515;
  }
  plat::DlgAnswer stAnswer = plat::RunFileDialog(stDlg);
  if (stAnswer.eResult == plat::DlgResult::kCancel) {
    WRITE_LOG("Cancel Select File. \n");
    return 517;
  }
  if (stAnswer.eResult != plat::DlgResult::kOk) {
    WRITE_LOG("Get File Path Failed. \n");
    return 515;
  }
  std::string strPath = WithExtension(stAnswer.strPath, pszExt);
  // The chooser reports no filter: the first one the name matches, else the one it starts on.
  lFileTypeOut = plat::MatchingFilter(stDlg.vecFilters, strPath);
  // Filters count from 1, and 0 means that no pattern matched. A name like "out.dat" then gives 1
  // when one filter was offered and 2 when both were.
  if (!lFileTypeOut) lFileTypeOut = int32_t(std::min<size_t>(2, stDlg.vecFilters.size()));
  // Opening with "wb" empties an existing file at once, before the first WriteFile.
  m_pNewFile = std::fopen(strPath.c_str(), "wb");
  if (!m_pNewFile) {
    WRITE_LOG("Open File Failed. \n");
    return 509;
  }
  // The mark tells a reader of the CSV that the text is UTF-8. The count of 3 leaves out the
  // array's terminating zero.
  if (lFileTypeIn == 1) std::fwrite(kBom, 1, 3, m_pNewFile);
  return 0;
}

int32_t CPlayerDlg::WriteFile(const std::string& strStringToFile) {
  std::lock_guard<std::mutex> lk(m_oFileLock);
  if (!m_pNewFile) {
    WRITE_LOG("FD Is NULL, Param Invalid. \n");
    return 522;
  }
  // Flushing on each call makes a full disk show up as 674 for the text that caused it, not at
  // some later call. An empty text writes nothing and succeeds.
  if (std::fwrite(strStringToFile.data(), 1, strStringToFile.size(), m_pNewFile) != strStringToFile.size() ||
      std::fflush(m_pNewFile) != 0) {
    WRITE_LOG("Write File Failed. \n");
    return 674;
  }
  return 0;
}

int32_t CPlayerDlg::CloseNewFile() {
  std::lock_guard<std::mutex> lk(m_oFileLock);
  if (!m_pNewFile) {
    WRITE_LOG("FD Is NULL, File Not Open. \n");
    return 523;
  }
  std::fclose(m_pNewFile);
  // Clearing the pointer is what allows the next OpenNewFile. Without it that call would return
  // 515, and WriteFile would use a closed stream.
  m_pNewFile = nullptr;
  return 0;
}

// With lSelect 1 the parent folder is opened: "/a/b/" loses its trailing slash and becomes "/a",
// and "/a" becomes "/". A path without a separator is passed on unchanged.
int32_t CPlayerDlg::OpenExplorer(const std::string& strFloderPath, int32_t lSelect) {
  std::string strPath = strFloderPath;
  if (lSelect == 1) {
    // The desktop's opener cannot select an item: the folder that holds it is opened.
    while (strPath.size() > 1 && IsSeparator(strPath.back())) strPath.pop_back();
    size_t ulSep = strPath.find_last_of("/\\");
    if (ulSep != std::string::npos) strPath = ulSep ? strPath.substr(0, ulSep) : "/";
  }
  if (plat::DesktopOpen(strPath) != 0) {
    WRITE_LOG("Open Explorer Failed, Path[%s].\n", strPath.c_str());
    return 1;
  }
  return 0;
}

// A cancel counts as success here and is told apart by the empty strCurPath, whereas BrowseFile
// returns 517 for it. The path is set after the length check, so it stays empty on failure too.
int32_t CPlayerDlg::BrowseDir(std::string& strCurPath) {
  strCurPath.clear();
  plat::FileDialog stDlg;
  stDlg.eKind = plat::FileDialog::kFolder;
  plat::DlgAnswer stAnswer = plat::RunFileDialog(stDlg);
  if (stAnswer.eResult == plat::DlgResult::kCancel) {
    WRITE_LOG("User Choose Cancel \n");
    return 0;
  }
  if (stAnswer.eResult != plat::DlgResult::kOk) {
    WRITE_LOG("SHGetPathFromIDList Failed \n");
    return 1;
  }
  // A name on disk may be any bytes; the page gets valid UTF-8.
  std::string strPath = Charset_ValidUtf8(stAnswer.strPath);
  if (!IsSeparator(strPath.back())) strPath += '/';
  if (strPath.size() > kMaxDirPath) {
    WRITE_LOG("File[%d] Path Too Long.\n", int(strPath.size()));
    return 686;
  }
  strCurPath = strPath;
  return 0;
}

int32_t CPlayerDlg::BrowseFile(const std::string& strFileType, std::string& strCurPath) {
  strCurPath.clear();
  // The limit applies to a computed length, not to the type text itself: 47 bytes give 2 * 47 + 34
  // = 128 and pass, 48 give 130 and are refused.
  if (2 * strFileType.size() + 34 > kMaxFilterText) {
    WRITE_LOG("File Type is too long. \n");
    return 1;
  }
  plat::FileDialog stDlg;
  stDlg.eKind = plat::FileDialog::kOpen;
  stDlg.vecFilters = {{"Custom Type:(" + strFileType + ")", Patterns(strFileType)}, {"All Files:(*.*)", {"*"}}};
  plat::DlgAnswer stAnswer = plat::RunFileDialog(stDlg);
  if (stAnswer.eResult == plat::DlgResult::kCancel) {
    WRITE_LOG("User Choose Cancal. \n");
    return 517;
  }
  if (stAnswer.eResult != plat::DlgResult::kOk) {
    WRITE_LOG("GetOpenFileName Failed. \n");
    return 1;
  }
  strCurPath = Charset_ValidUtf8(stAnswer.strPath);
  return 0;
}

// Reads a whole regular file for the page, pictures as Base64 and other files as text. It returns
// 2 for a name without a dot, 262 when the file cannot be opened or is not regular, and 3 when it
// is over the limit.
int32_t CPlayerDlg::GetLocalFile(const std::string& strFilePath, std::string& strStringOut, int64_t& llLength) {
  strStringOut.clear();
  llLength = 0;
  std::string strName = LastComponent(strFilePath);
  size_t ulDot = strName.find_last_of('.');
  if (ulDot == std::string::npos) {
    WRITE_LOG("Invalid FilePath. \n");
    return 2;
  }
  FILE* pFile = std::fopen(strFilePath.c_str(), "rb");
  struct stat stInfo {};
  // The open handle is examined rather than the path, so the size and type belong to the very file
  // that is read below. A folder can open for reading, which is why the type is tested.
  if (!pFile || fstat(fileno(pFile), &stInfo) != 0 || !S_ISREG(stInfo.st_mode)) {
    if (pFile) std::fclose(pFile);
    WRITE_LOG("Open File Fail. \n");
    return 262;
  }
  if (stInfo.st_size > kMaxLocalFile) {
    std::fclose(pFile);
    WRITE_LOG("File Size %lld Over Limit. \n", (long long)stInfo.st_size);
    return 3;
  }
  std::string strBytes(size_t(stInfo.st_size), '\0');
  // The file may shrink after its size was taken, so the buffer is cut to the bytes really read.
  // llLength then gives this raw count, not the length of the Base64 or repaired text.
  strBytes.resize(std::fread(&strBytes[0], 1, strBytes.size(), pFile));
  std::fclose(pFile);
  llLength = int64_t(strBytes.size());
  if (IsPictureSuffix(strName.substr(ulDot))) {
    CommonResources::Base64encode(strBytes.data(), strStringOut, strBytes.size());
    return 0;
  }
  // The system's code page is UTF-8: the text goes as it is, with any invalid byte replaced.
  strStringOut = Charset_ValidUtf8(strBytes);
  return 0;
}

// The path comes without its extension, which is added from strFileType: "C:\pics\" with "jpg" is
// saved as "C:/pics/DefaultName.jpg". An existing file of that name is overwritten.
int32_t CPlayerDlg::SaveLocalFile(const std::string& strStringToFile, const std::string& strFilePath,
                                  const std::string& strFileType) {
  if (strStringToFile.empty() || strFilePath.empty() || strFileType.empty()) {
    WRITE_LOG("Invalid Param, Error[%d]. \n", 2);
    return 2;
  }
  if (strFilePath.find_first_of("/\\") == std::string::npos) {
    WRITE_LOG("Invalid FilePath. \n");
    return 2;
  }
  std::string strPath = strFilePath;
  for (char& c : strPath)
    if (c == '\\') c = '/';
  if (strPath.back() == '/') strPath += "DefaultName";
  strPath += "." + strFileType;
  std::string strBytes;
  // These two types are binary and arrive as Base64. Other content is taken as UTF-8 text and gets
  // the byte order mark in front.
  if (strFileType == "jpg" || strFileType == "tgz") {
    CommonResources::Base64decode(strStringToFile, strBytes);
  } else {
    strBytes = kBom + strStringToFile;
  }
  FILE* pFile = std::fopen(strPath.c_str(), "wb");
  if (!pFile) {
    // The folder is made only after an open has failed, so the usual save costs no extra step. A
    // failure code from CreateDirW goes to the caller unchanged.
    int lRet = CommonResources::CreateDirW(strPath);
    if (lRet != 0) {
      WRITE_LOG("CreateDirW Faill. \n");
      return lRet;
    }
    pFile = std::fopen(strPath.c_str(), "wb");
  }
  if (!pFile) {
    WRITE_LOG("Open File Fail, Open File Fail. \n");
    return 1;
  }
  bool bOk = std::fwrite(strBytes.data(), 1, strBytes.size(), pFile) == strBytes.size();
  // fclose stands first in the expression so that the file is closed even after a short write. Its
  // result counts because buffered bytes may reach the disk only here.
  bOk = std::fclose(pFile) == 0 && bOk;
  if (!bOk) {
    WRITE_LOG("Write File Fail. \n");
    return 1;
  }
  return 0;
}

// Copies the XML and the path list into a heap record for the page event, so the caller may free
// its bundle afterwards. strPaths can name fewer files than ulNum when a picture could not be
// written.
void CPlayerDlg::PostBundleSaved(int32_t lType, int32_t lResId, const uint8_t* pucXml, uint32_t ulXmlLen,
                                 uint32_t ulNum, const std::string& strPaths) {
  auto* pRec = static_cast<PageEventBundle*>(std::calloc(1, sizeof(PageEventBundle)));
  if (!pRec) {
    WRITE_LOG("Malloc Size[%zu] Failed \n", sizeof(PageEventBundle));
    return;
  }
  // The extra zeroed byte terminates the XML, which comes from the bundle by length. The record
  // itself is zeroed as well, so FreePageEventBundle finds a null pointer for a buffer that was
  // not obtained.
  pRec->pszXml = static_cast<char*>(std::calloc(ulXmlLen + 1, 1));
  pRec->pszPathInfo = static_cast<char*>(std::malloc(strPaths.size() + 1));
  if (!pRec->pszXml || !pRec->pszPathInfo) {
    WRITE_LOG("Malloc Xml Info Size[%u] Failed \n", ulXmlLen + 1);
    FreePageEventBundle(pRec);
    return;
  }
  std::memcpy(pRec->pszXml, pucXml, ulXmlLen);
  std::memcpy(pRec->pszPathInfo, strPaths.c_str(), strPaths.size() + 1);
  pRec->lResID = lResId;
  pRec->ulXmlLen = ulXmlLen;
  pRec->ulPicNum = ulNum;
  // A window without its connection sends nothing, and the record is not taken.
  if (PostMsgToWeb(pRec, lType) != 0) FreePageEventBundle(pRec);
}

// Splits a bundle into files and reports them with its XML in one event. pDlg may be null, in
// which case the files are saved without an event.
int32_t CPlayerDlg::PreservePic(CPlayerDlg* pDlg, const uint8_t* pucData, size_t ulLen,
                                const std::string& strFilePath) {
  BundleView stView;
  uint8_t aucFirst[kBundleMaxPictures];
  if (CommonResources::JpegDataOutputUni(pucData, ulLen, &stView, aucFirst) != 0) {
    WRITE_LOG("Jpeg Data Output Uni Fail.\n");
    return 1;
  }
  if (stView.ulXmlLen > kMaxBundleXml) {
    WRITE_LOG("Xml Size(%u) > MAX_XML_INFO_LEN[115200].\n", stView.ulXmlLen);
    return 1;
  }
  // A dot in a folder's name is no extension.
  size_t ulSep = strFilePath.find_last_of("/\\");
  size_t ulDot = strFilePath.find_last_of('.');
  if (ulDot == std::string::npos || (ulSep != std::string::npos && ulDot < ulSep)) {
    WRITE_LOG("Invalid Param.\n");
    return 2;
  }
  std::string strStem = strFilePath.substr(0, ulDot), strExt = strFilePath.substr(ulDot);
  std::string strPaths;
  int32_t lRet = 0;
  size_t ulAt = stView.ulFirstStart;
  // The step stands in the loop header so that a skipped picture still moves the offset. Four
  // bytes lie between pictures: with a start of 100 and lengths 50 and 30, the second begins at
  // 154 and a third at 188.
  for (uint32_t i = 0; i < stView.ulNum; ulAt += size_t(stView.aulLens[i]) + 4, ++i) {
    // The first file keeps the given name and later ones are numbered: "/p/a.jpg", "/p/a_1.jpg",
    // "/p/a_2.jpg". An item whose first byte is the transport stream sync byte gets ".ts" instead
    // of the given extension.
    std::string strPath = strStem + (i ? "_" + std::to_string(i) : "") + (aucFirst[i] == kTsSync ? ".ts" : strExt);
    using Saved = CommonResources::FileSaved;
    Saved eSaved = CommonResources::SaveWholeFile(strPath, pucData + ulAt, stView.aulLens[i]);
    if (eSaved == Saved::kNoFolder || eSaved == Saved::kNoOpen) {
      WRITE_LOG(eSaved == Saved::kNoFolder ? "_wfopen Is Fail, Error[%d].\n" : "fopen Is Fail, Error[%d].\n", errno);
      // A folder or file that cannot be opened ends the whole save, and no event is posted even
      // for pictures already written.
      return 1;
    }
    if (eSaved == Saved::kNotWritten) {
      // The item is gone; the others are still saved and listed.
      WRITE_LOG("Write Picture[%s] Failed, Error[%d].\n", strPath.c_str(), errno);
      lRet = 1;
      continue;
    }
    strPaths += (strPaths.empty() ? "" : ";") + strPath;
  }
  if (pDlg)
    pDlg->PostBundleSaved(PAGE_MSG_DLG_BUNDLE_SAVED, -1, pucData + stView.ulXmlStart, stView.ulXmlLen, stView.ulNum,
                          strPaths);
  return lRet;
}
