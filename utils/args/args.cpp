// Builds the argument map from the command-line words of the form key=value.
#include "utils/args/args.h"

namespace quorlith::args {

ArgMap Parse(std::span<const std::string_view> args) {
  ArgMap argMap;
  for (const std::string_view arg : args) {
    const std::size_t separator = arg.find('=');
    // Exactly one "=" splits the word into two pieces; none or more than one skips it.
    if (separator == std::string_view::npos) continue;
    if (arg.find('=', separator + 1) != std::string_view::npos) continue;
    argMap.insert_or_assign(std::string(arg.substr(0, separator)),
                            std::string(arg.substr(separator + 1)));
  }
  return argMap;
}

}  // namespace quorlith::args
