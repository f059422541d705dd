#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "common/export.hpp"
#include "common/kept_attributes.hpp"
#include "common/ordered_map.hpp"
#include "dynamics/link.hpp"
#include "pelmora/msg/dynamics.pb.h"

namespace pelmora {

class ChainScriptModel;

// One build's message and the bodies and joints it made from its entries, by entry index. Once a
// script holds the chain's message (given to it, or handed out), each of them holds its entry.
struct ChainSource {
  std::shared_ptr<msg::Chain> model;
  std::shared_ptr<ChainScriptModel> script;
  std::vector<std::weak_ptr<Body>> bodies;
  std::vector<std::weak_ptr<Joint>> joints;
};

// A chain message a script holds (made by the bindings): read anew wherever the chain reads its
// message; handOut gives each part of a build its entry.
class ChainScriptModel : public ScriptMessage {
 public:
  virtual void handOut(const ChainSource& source) const = 0;
};

// A kinematic chain built from one chain message: one link per body, one joint per joint
// message, linked into a tree with one base link. Driven by one flat joint-position vector.
class PELMORA_API Chain {
 public:
  // Asserts that the mesh folder exists.
  explicit Chain(std::string mesh_file_path = "./");

  // What a build makes from a model, before it is installed in a chain. Made without touching
  // any chain, so it may be made on another thread or without the host's interpreter lock.
  struct Parts {
    OrderedMap<std::shared_ptr<Link>> links;
    OrderedMap<std::shared_ptr<Joint>> joints;
    std::shared_ptr<Link> base;
    bool base_chosen = false;
    // What the bodies and joints were made from (ChainEntry points here).
    std::shared_ptr<ChainSource> source;
    // The failure that ended the build early (links and joints hold what was built before it).
    std::exception_ptr error;
  };

  // The message as it is now: the core's own, or the one a script holds read anew (valid until
  // the next call). O(1) while no script holds one; a parse of the whole message otherwise.
  const std::shared_ptr<msg::Chain>& model() const;
  // Keeps model (a message a script held is let go) and rebuilds from it. Every build starts from
  // empty link and joint tables; a failing build leaves what it built before the failure, except
  // std::bad_alloc, which leaves the chain (model included) as it was.
  void setModel(std::shared_ptr<msg::Chain> model);
  // Rebuilds from the message as it is now; a message a script holds stays held.
  void buildChain();

  // buildChain in two halves: buildParts reads meshes and builds links and joints (the long part;
  // std::bad_alloc is thrown, every other failure kept in Parts::error); install takes model and
  // parts (script: the message a script holds for it, whose entries the parts are then given),
  // then rethrows the kept failure, if any.
  static Parts buildParts(const std::shared_ptr<msg::Chain>& model, const std::string& mesh_file_path);
  void install(std::shared_ptr<msg::Chain> model, Parts parts,
               std::shared_ptr<ChainScriptModel> script = nullptr);
  // The current build's source: the bindings hold a script's message there (holdScriptModel).
  const std::shared_ptr<ChainSource>& source() const { return source_; }
  // From now on script is the chain's message; the parts of the current build get its entries.
  void holdScriptModel(std::shared_ptr<ChainScriptModel> script);
  const std::string& meshFilePath() const { return mesh_file_path_; }
  // The folder the next build hands its bodies (a script's assignment; nothing is checked here).
  void setMeshFilePath(std::string path) { mesh_file_path_ = std::move(path); }
  // Attributes a script set to objects the core does not hold (null while there are none).
  const std::shared_ptr<KeptAttributes>& keptAttributes() const { return kept_attributes_; }
  void setKeptAttributes(std::shared_ptr<KeptAttributes> kept) { kept_attributes_ = std::move(kept); }

  // The parsed model file, a new message of its own (parsed files are cached by resolved path,
  // size and modification time, read-only). Asserts that the file exists and that its lower-cased
  // name ends with extension; OSError or ParseError otherwise. Touches no chain.
  static std::shared_ptr<msg::Chain> readModel(const std::string& file, const std::string& extension);
  static void clearModelCache();

  // Model files: the protocol-buffer JSON form of the chain message. The file name's lower-cased
  // form must end with extension. load leaves the chain as it was when the file cannot be read
  // or parsed (ParseError); save replaces the file atomically.
  void load(const std::string& file, const std::string& extension);
  void save(const std::string& file, const std::string& extension) const;

  // KeyError(name) when no link bears name.
  const std::shared_ptr<Link>& findLink(const std::string& name) const;

  int dofs() const;
  // ValueError when a joint's values are a script's array (StoredPositions::inArray).
  std::vector<double> getPositions() const;
  // ValueError "Chain expected {} positions, {} were provided" before any joint is touched.
  void setPositions(const std::vector<double>& positions) {
    setPositions(positions.data(), positions.size());
  }
  void setPositions(const double* positions, std::size_t count);
  // The same without the length test (a caller that made its own): each joint in order takes the
  // next dofs() values, a slice cut short where the vector ends (which the joint then refuses).
  void splitPositions(const double* positions, std::size_t count);

  // Every link's frame, surfaces and obstacles, in link order.
  std::vector<std::shared_ptr<VisualElement>> visualElements() const;

  // Switch the frames / surfaces / obstacles of the named links (all links for an empty list).
  void showCoordinates(bool show, const std::vector<std::string>& link_names = {});
  void showSurfaces(bool show, const std::vector<std::string>& link_names = {});
  void showObstacles(bool show, const std::vector<std::string>& link_names = {});
  // The same for the links whose name `selected` accepts (every link for an empty selection).
  // Every link is asked before any element changes, so a selection that throws switches nothing.
  // Cost: one call per link.
  using LinkSelection = std::function<bool(const std::string& link_name)>;
  void showCoordinates(bool show, const LinkSelection& selected);
  void showSurfaces(bool show, const LinkSelection& selected);
  void showObstacles(bool show, const LinkSelection& selected);

  const std::shared_ptr<Link>& baseLink() const { return base_link_; }
  // The topmost link above the base link, or the first link of a script's class on the way
  // (whose own parent() leads on); RecursionError when the parents form a cycle.
  std::shared_ptr<Link> rootLink() const;

  const OrderedMap<std::shared_ptr<Link>>& links() const { return links_; }
  const OrderedMap<std::shared_ptr<Joint>>& joints() const { return joints_; }

  // Forward kinematics below link, base being the world transform of link's parent frame: every
  // element ends at base * rel(link) * ... . Iterative (no recursion depth limit); a link that is
  // its own ancestor raises RecursionError naming it. A link listed under two parents is placed
  // once per listing. A script's link (Link::scriptParts) is walked, with its subtree, through
  // its operations (Link::scriptWalks), in its place in the walk.
  static void updateVisualElementsRecursive(const Link& link, const Eigen::Isometry3d& base);
  // One line "Link: '{}', parent: '{}'" per link, pre-order, through the output sink; a script's
  // link, or one whose parent is a script's, is listed through their operations.
  static void printLinkInfoRecursive(const Link& link);

 private:
  // Pre-order walk with an explicit stack and on-path marks; enter(link, context) returns the
  // context handed to the link's children, or nothing to pass them over.
  template <typename Context, typename Enter>
  static void walk(const Link& start, const Context& context, Enter enter);

  // The kept walk order from start (held by start), rebuilt when the tree changed since it was
  // made; null for a tree too large to keep one. RecursionError for a cycle.
  static const Link::WalkOrder* walkOrder(const Link& start);

  // The links in table order with their bodies' element lists, for the surface and obstacle
  // switches. The lists are held, so an element's show that reaches a script replacing a list
  // leaves the switch on the list it started; an order kept from an earlier switch spares each
  // switch the holds. Remade once any link tree changed since (Link::treeVersion).
  struct SwitchOrder {
    std::uint64_t version = 0;
    struct Entry {
      std::string name;
      const Link* link;
      // Null where the switch reads the link at its visit: no body, or a body whose lists a script
      // holds or hold a script's entries.
      std::shared_ptr<const Body::Surfaces> surfaces;
      std::shared_ptr<const Body::Obstacles> obstacles;
    };
    std::vector<Entry> entries;
    // The links of a tree a rebuild replaced while a switch walked this order (see install).
    mutable std::vector<std::shared_ptr<Link>> replaced;
  };
  std::shared_ptr<const SwitchOrder> switchOrder() const;
  // visit(entry, current): current while no link tree changed since the order was made.
  template <typename Visit>
  void forEachSwitched(const LinkSelection& selected, Visit visit) const;

  std::string mesh_file_path_;
  std::shared_ptr<msg::Chain> model_;
  // model() read from a script's message.
  mutable std::shared_ptr<msg::Chain> read_model_;
  std::shared_ptr<ChainSource> source_;
  std::shared_ptr<Link> base_link_;
  OrderedMap<std::shared_ptr<Link>> links_;
  OrderedMap<std::shared_ptr<Joint>> joints_;
  mutable std::shared_ptr<const SwitchOrder> switch_order_;
  std::shared_ptr<KeptAttributes> kept_attributes_;
};

}  // namespace pelmora
