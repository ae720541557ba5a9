// Collecting the process arguments for the command line.
#pragma once

#include <string>
#include <vector>

namespace Bootstrapper {

// The normalised arguments of this process, without the program name.
std::vector<std::string> CollectArguments();

// The same from a given argument list whose first element is the program name:
// a single argument beginning "--elevated --" is a whole command line packed
// into one text and is split at each "--".
std::vector<std::string> CollectArguments(const std::vector<std::string>& processArguments);

// Trims the key and the value around the first "=" separately (or the whole
// text when there is none) and joins them again.
std::string NormalizeArgument(const std::string& argument);

// Removes blanks, form feeds, line ends, tabs, vertical tabs and double quotes
// from both ends.
void TrimArgument(std::string& argument);

}  // namespace Bootstrapper
