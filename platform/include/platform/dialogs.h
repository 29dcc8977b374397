// File and folder choosers and the desktop's opener, in place of the common dialogs and
// ShellExecute. The choosers run zenity with fixed arguments (every name and pattern one argv
// entry, never a shell); tests put a scripted back end in its place. A chooser blocks its
// caller until the user answers, and CancelDialogs ends every one that runs (shutdown).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace plat {

enum class DlgResult { kOk, kCancel, kError };

struct DlgFilter {
  std::string strName;                  // "Text Files"
  std::vector<std::string> vecPatterns;  // "*.txt"
};

struct FileDialog {
  enum Kind { kOpen, kSave, kFolder } eKind = kOpen;
  std::string strTitle;
  std::string strFileName;  // the name (or path) the chooser starts with; may be empty
  std::vector<DlgFilter> vecFilters;
};

struct DlgAnswer {
  DlgResult eResult = DlgResult::kError;
  std::string strPath;  // the chosen path, for kOk
};

// The zenity command line of a chooser.
std::vector<std::string> ZenityArgv(const FileDialog& stDlg);
// Runs the chooser: kOk with the path (zenity's exit 0), kCancel (exit 1, or ended by
// CancelDialogs), kError (any other exit, no zenity, no display).
DlgAnswer RunFileDialog(const FileDialog& stDlg);
// The first filter whose patterns match the name of the path (1-based), or 0 for none.
int MatchingFilter(const std::vector<DlgFilter>& vecFilters, const std::string& strPath);

// Replaces zenity: the function gets the command line that would run and gives the answer.
// Null restores zenity.
using DlgBackend = std::function<DlgAnswer(const std::vector<std::string>& vecArgv)>;
void SetDialogBackend(DlgBackend fnBackend);

// Ends every chooser that runs now; each answers kCancel.
void CancelDialogs();

// Opens a file or folder with the desktop's opener (xdg-open from PATH): 0, or 1 when it
// cannot start or reports a failure.
int DesktopOpen(const std::string& strPath);

}  // namespace plat
