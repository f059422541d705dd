// libFuzzer entry for an executable built from one target file.
#include <cstdlib>
#include <iostream>

#include <vtkObject.h>

#include "fuzz/target.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // VTK's readers report bad files on their own output window as well as through our errors.
  vtkObject::GlobalWarningDisplayOff();
  if (pelmora::fuzz::targets().size() != 1) {
    std::cerr << "a fuzz executable links exactly one target\n";
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelmora::fuzz::targets().begin()->second(data, size);
  return 0;
}
