// Model files: JSON text -> chain message -> chain built with its meshes, driven and walked, then
// written back. Mesh names resolve against the fixture models' folder, so seeds reach real meshes.
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "dynamics/chain.hpp"
#include "fuzz/target.hpp"

PELMORA_FUZZ_TARGET(model_file) {
  using namespace pelmora;
  auto model = std::make_shared<msg::Chain>();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    messageFromJson(text, *model);
  } catch (const ParseError&) {
    return;
  }
  fuzz::requireTrailingCommaRefused<msg::Chain>(
      text, [](const std::string& t, msg::Chain& m) { messageFromJson(t, m); });
  Chain chain(fuzz::sourcePath("tests/fixtures/models"));
  try {
    chain.setModel(model);
  } catch (const Error&) {
    return;
  }
  try {
    std::vector<double> positions(static_cast<std::size_t>(chain.dofs()), 0.25);
    chain.setPositions(positions);
    if (chain.baseLink()) {
      chain.rootLink();
      Chain::updateVisualElementsRecursive(*chain.baseLink(), Eigen::Isometry3d::Identity());
    }
    chain.showObstacles(true);
  } catch (const Error&) {
  }
  // What was read must print, and the printed form must read back.
  msg::Chain again;
  messageFromJson(messageToJson(*chain.model()), again);
}
