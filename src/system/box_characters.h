// The code page 437 characters the game draws its frames, shades and blocks with,
// by name. The console holds code page 437 bytes; the terminal shows each as its
// Unicode look-alike (shown after each name).
#pragma once

// Shades and blocks.
constexpr char LightShade = '\xB0';      // ░
constexpr char MediumShade = '\xB1';     // ▒
constexpr char DarkShade = '\xB2';       // ▓
constexpr char FullBlock = '\xDB';       // █
constexpr char LowerHalfBlock = '\xDC';  // ▄
constexpr char UpperHalfBlock = '\xDF';  // ▀
constexpr char MiddleDot = '\xFA';       // ·

// Single lines.
constexpr char SingleVertical = '\xB3';     // │
constexpr char SingleHorizontal = '\xC4';   // ─
constexpr char SingleCross = '\xC5';        // ┼
constexpr char SingleBottomLeft = '\xC0';   // └
constexpr char SingleBottomRight = '\xD9';  // ┘

// Double lines, and the joints where a single line meets a double one.
constexpr char DoubleVertical = '\xBA';           // ║
constexpr char DoubleHorizontal = '\xCD';         // ═
constexpr char DoubleTopLeft = '\xC9';            // ╔
constexpr char DoubleTopRight = '\xBB';           // ╗
constexpr char DoubleBottomLeft = '\xC8';         // ╚
constexpr char DoubleBottomRight = '\xBC';        // ╝
constexpr char DoubleVerticalJoinRight = '\xC7';  // ╟
constexpr char DoubleVerticalJoinLeft = '\xB6';   // ╢
