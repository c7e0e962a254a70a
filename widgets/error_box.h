#pragma once

#include <string>

class QWidget;

namespace vistrel {

// A modal message box with the caption "Error", the critical icon and an OK button over owner;
// text is in the file system's encoding, as the system's error texts and paths are.
void showErrorBox(QWidget* owner, const std::string& text);

}  // namespace vistrel
