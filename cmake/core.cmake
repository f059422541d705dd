# The core: every subsystem plus the generated messages, in one shared object (a second copy of the
# generated descriptors in the process aborts it).
file(GLOB_RECURSE PELMORA_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/common/*.cpp
  ${CMAKE_SOURCE_DIR}/geometry/*.cpp
  ${CMAKE_SOURCE_DIR}/behavior/*.cpp
  ${CMAKE_SOURCE_DIR}/visual/*.cpp
  ${CMAKE_SOURCE_DIR}/dynamics/*.cpp
  ${CMAKE_SOURCE_DIR}/scene/*.cpp
  ${CMAKE_SOURCE_DIR}/devices/*.cpp
  ${CMAKE_SOURCE_DIR}/workspace/*.cpp
  ${CMAKE_SOURCE_DIR}/project/*.cpp
  ${CMAKE_SOURCE_DIR}/viewer/*.cpp)

# Generated code carries no export annotations; keep its symbols visible.
set_source_files_properties(${PELMORA_MESSAGE_SOURCES} PROPERTIES
  GENERATED TRUE COMPILE_OPTIONS "-fvisibility=default")

add_library(pelmora_core SHARED ${PELMORA_CORE_SOURCES} ${PELMORA_MESSAGE_SOURCES})
target_include_directories(pelmora_core PUBLIC ${CMAKE_SOURCE_DIR} ${PELMORA_GEN_CPP_DIR})
target_link_libraries(pelmora_core PUBLIC Eigen3::Eigen protobuf::libprotobuf
  VTK::CommonCore VTK::CommonDataModel VTK::CommonTransforms VTK::CommonColor
  VTK::FiltersCore VTK::FiltersGeneral VTK::FiltersSources VTK::IOGeometry VTK::IOPLY VTK::IOImage
  VTK::RenderingCore VTK::RenderingOpenGL2 VTK::RenderingFreeType VTK::RenderingAnnotation
  VTK::InteractionStyle)
# JPEG decoding of the live state's camera images: libjpeg-turbo's libjpeg interface, whose error
# manager tells header warnings from scan warnings.
find_package(JPEG REQUIRED)
target_link_libraries(pelmora_core PRIVATE JPEG::JPEG)
# Without the factory registrations C++ gets plain vtkActor/vtkPolyDataMapper objects that cannot draw.
vtk_module_autoinit(TARGETS pelmora_core MODULES
  VTK::RenderingOpenGL2 VTK::InteractionStyle VTK::RenderingFreeType)
target_compile_definitions(pelmora_core PRIVATE PELMORA_BUILDING_CORE)
# Calls inside the core go straight to their target (and may be inlined across files) rather
# than through the symbol table: nothing ever replaces a core function at load time.
target_compile_options(pelmora_core PRIVATE -Wall -Wextra -fno-semantic-interposition)
set_target_properties(pelmora_core PROPERTIES
  OUTPUT_NAME pelmora_core
  LIBRARY_OUTPUT_DIRECTORY ${PELMORA_PKG_DIR}
  BUILD_RPATH "$ORIGIN"
  INSTALL_RPATH "$ORIGIN")
# The viewers probe the X display themselves before VTK can abort the process for want of one.
find_package(X11 REQUIRED)
target_link_libraries(pelmora_core PRIVATE X11::X11)
