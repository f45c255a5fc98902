/*
 * Opens page 0 when the remembered page is out of range.
 */
#include "vornui/controls/SavedSheetPage.h"

int SavedSheetPage::PageToOpen(int pageCount) {
  if (s_page < 0 || s_page >= pageCount) return 0;
  return s_page;
}
