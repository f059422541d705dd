#include "common/json.hpp"

#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "common/errors.hpp"

namespace pelmora {
namespace {

constexpr const char* kTypeUrlPrefix = "type.googleapis.com";

google::protobuf::util::TypeResolver* resolver() {
  static auto* instance = google::protobuf::util::NewTypeResolverForDescriptorPool(
      kTypeUrlPrefix, google::protobuf::DescriptorPool::generated_pool());
  return instance;
}

std::string typeUrl(const google::protobuf::Message& message) {
  return std::string(kTypeUrlPrefix) + "/" + message.GetDescriptor()->full_name();
}

// The C++ printer indents by one space and ends with a line break; files read best (and match what
// Python's json_format writes) with two spaces per level and no trailing break. Leading spaces are
// only ever indentation: JSON strings cannot hold a raw line break.
std::string reindent(const std::string& json) {
  std::string out;
  out.reserve(json.size() * 3 / 2);
  std::size_t pos = 0;
  while (pos < json.size()) {
    std::size_t end = json.find('\n', pos);
    if (end == std::string::npos) end = json.size();
    std::size_t indent = pos;
    while (indent < end && json[indent] == ' ') ++indent;
    if (end > indent) {
      if (!out.empty()) out += '\n';
      out.append(2 * (indent - pos), ' ');
      out.append(json, indent, end - indent);
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string messageToJson(const google::protobuf::Message& message) {
  // Deterministic wire form sorts map entries; the JSON printer keeps the wire order.
  std::string binary;
  {
    google::protobuf::io::StringOutputStream stream(&binary);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  std::string json;
  const auto status = google::protobuf::util::BinaryToJsonString(resolver(), typeUrl(message),
                                                                  binary, &json, options);
  if (!status.ok()) throw RuntimeError(std::string(status.message()));
  return reindent(json);
}

void messageFromJson(const std::string& text, google::protobuf::Message& out) {
  std::unique_ptr<google::protobuf::Message> fresh(out.New());
  const auto status = google::protobuf::util::JsonStringToMessage(text, fresh.get());
  if (!status.ok()) throw ParseError(std::string(status.message()));
  out.GetReflection()->Swap(fresh.get(), &out);
}

}  // namespace pelmora
