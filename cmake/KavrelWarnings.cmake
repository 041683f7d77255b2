# Every target of ours compiles with the same warnings (CI turns them into errors) and, on
# Windows, the same <windows.h> settings.
function(kavrel_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KAVREL_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                           $<$<BOOL:${KAVREL_WERROR}>:-Werror>)
  endif()
  if(WIN32)
    # The same <windows.h> for every file: no min/max macros, none of the rarely used parts.
    target_compile_definitions(${target} PRIVATE NOMINMAX WIN32_LEAN_AND_MEAN)
  endif()
endfunction()

# One library target per folder, with an explicit file list.
#   kavrel_library(NAME kavrel_core SOURCES a.cpp b.cpp DEPS PUBLIC ... PRIVATE ...)
function(kavrel_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  kavrel_warnings(${name})
endfunction()
