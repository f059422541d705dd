#include "common/errors.hpp"

#include <cstring>
#include <utility>

namespace pelmora {

OSError::OSError(int error_number, std::string path)
    : Error(std::string(std::strerror(error_number)) + ": '" + path + "'"),
      errno_(error_number),
      path_(std::move(path)) {}

}  // namespace pelmora
