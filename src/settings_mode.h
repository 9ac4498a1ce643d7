/*
 * Gives the run modes fixed integer values, without further includes.
 */
#pragma once

namespace settings {

enum class AppMode { Window = 0, Browser = 1, Cloud = 2, Chrome = 3 };

} // namespace settings
