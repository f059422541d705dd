// libFuzzer entry for an executable built from one target file.
#include <cstdlib>
#include <iostream>

#include <google/protobuf/stubs/logging.h>
#include <vtkObject.h>

#include "common/log.hpp"
#include "fuzz/target.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Bad input is reported through errors; the warnings every library also prints about it only
  // slow the run down and bury the sanitizers' reports.
  vtkObject::GlobalWarningDisplayOff();
  google::protobuf::SetLogHandler(nullptr);
  pelmora::setLogSink([](pelmora::LogLevel, const std::string&) {});
  pelmora::setOutputSink([](const std::string&) {});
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
