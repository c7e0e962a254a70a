#pragma once

namespace vistrel {

// Numeric ids of the dialogs' controls and of the menu command. Widgets carry their id as their
// objectName ("1010"), so code and tests find them by number.
namespace ControlId {

// Main window (dialog 109), in template order.
inline constexpr int imageFolderCaption = 1029;
inline constexpr int folderField = 1009;
inline constexpr int browseButton = 1008;
inline constexpr int dropHint = 1033;
inline constexpr int loadedStatus = 1035;
inline constexpr int folderSeparator = 1014;
inline constexpr int selectCaption = 1030;
inline constexpr int allButton = 1020;
inline constexpr int noneButton = 1012;
inline constexpr int invertButton = 1018;
inline constexpr int selectedStatus = 1017;
inline constexpr int selectSeparator = 1015;
inline constexpr int actionsCaption = 1031;
inline constexpr int moveButton = 1010;
inline constexpr int targetLabel = 1016;
inline constexpr int targetField = 1011;
inline constexpr int actionsSeparator = 1019;
inline constexpr int optionsCaption = 1032;
inline constexpr int viewModeCombo = 1023;
inline constexpr int columnsCombo = 1024;
inline constexpr int cornerOffsetCombo = 1040;
inline constexpr int pixelZoomCombo = 1041;
inline constexpr int moreButton = 1043;
inline constexpr int optionsSeparator = 1022;
inline constexpr int logo = 1026;
inline constexpr int grid = 1007;

// Commands that reach the main window without a control of their own.
inline constexpr int numberedMoveCommand = 1042;   // the grid's grave accent key
inline constexpr int moveSidecarsCommand = 40004;  // "Options" menu item
inline constexpr int autoRotateCommand = 40005;    // "Options" menu item

// "Confirm Move" (dialog 110).
inline constexpr int confirmYes = 6;
inline constexpr int confirmNo = 7;
inline constexpr int confirmText = 1034;
inline constexpr int confirmProgress = 1035;

}  // namespace ControlId

}  // namespace vistrel
