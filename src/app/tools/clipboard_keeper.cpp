// selvane-clipboard-keeper: keeps the program's text on the clipboard after
// the program has ended (platform/x11/clipboard_keeper.h).
#include "platform/x11/clipboard_keeper.h"

int main(int argc, char** argv) { return selvane::platform::run_clipboard_keeper(argc, argv); }
