// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a label may be cut: never between a base character and the marks,
// joiners or jamo that complete it on screen.

namespace udf {

// True when ACode belongs to the character before it (a combining mark, a
// joiner, a Hangul vowel or trailing jamo): a cut just before it would split
// what a reader sees as one character.
bool ContinuesCharacter(char32_t ACode);

} // namespace udf
