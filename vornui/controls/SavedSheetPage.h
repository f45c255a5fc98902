#pragma once
// The page that every options sheet of the shared kind opens on: the one
// whose position was active when any of them was last closed with OK.
// Process-wide, GUI thread only.

class SavedSheetPage {
 public:
  static int Get() { return s_page; }
  static void Set(int page) { s_page = page; }
  // The page to open for a sheet of pageCount pages: the remembered one
  // when the sheet has it, else its first.
  static int PageToOpen(int pageCount);

 private:
  static inline int s_page = -1;
};
