# One INTERFACE target carries every compile setting that all of our targets share.
add_library(tardigo_options INTERFACE)
target_compile_features(tardigo_options INTERFACE cxx_std_20)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tardigo_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    $<$<BOOL:${TARDIGO_WERROR}>:-Werror>)
  # A unity build includes each source file into a batch file, where GCC takes the types of
  # the file's anonymous namespace for ones in a header.
  target_compile_options(tardigo_options INTERFACE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>:-Wno-subobject-linkage>)
elseif(MSVC)
  target_compile_options(tardigo_options INTERFACE /W4 /permissive- $<$<BOOL:${TARDIGO_WERROR}>:/WX>)
endif()
# lld links the forty-odd programs of a build in a quarter of the time GNU ld takes.
find_program(TARDIGO_LLD ld.lld)
if(TARDIGO_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(tardigo_options INTERFACE -fuse-ld=lld)
endif()
target_compile_definitions(tardigo_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_KEYWORDS QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  TARDIGO_VERSION="${PROJECT_VERSION}")

# Runs moc and uic over a target's sources: for the targets that use Qt's
# meta-objects or designed forms.
function(tardigo_use_qt name)
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON)
endfunction()

# Adds a library for one src/ folder: tardigo_library(NAME SOURCES ... [LIBS ...]);
# a library that links Qt Widgets gets moc and uic.
function(tardigo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  tardigo_expose_headers(${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC tardigo_options ${ARG_LIBS})
  if(Qt6::Widgets IN_LIST ARG_LIBS)
    tardigo_use_qt(${name})
  endif()
endfunction()

# Makes a library's headers reachable as "<path below src>/X.h" (for example
# "engine/line/LineClock.h") to the library and to what links it, and to
# nothing else: each library gets an include folder of its own that holds a
# link to its source folder alone, so a target sees only the headers of what
# it may use.
function(tardigo_expose_headers name folder)
  file(RELATIVE_PATH below ${PROJECT_SOURCE_DIR}/src ${folder})
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${below} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${below} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
endfunction()
