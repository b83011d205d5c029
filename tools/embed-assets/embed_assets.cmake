# zarn_embed_assets(TARGET DIRECTORY dir NAME function [NAMESPACE ns] [DEPENDS targets-or-files...])
#
# Packs every file under DIRECTORY into a static library TARGET that provides
#   #include "FUNCTION.hpp"   ->   desktop::AssetTable NS::FUNCTION();
# (NS defaults to zarn_assets). The folder is read at build time, not at configure time, so it
# may be the output of another build step (name that step in DEPENDS); a dependency file written
# by the tool makes the build rerun it whenever a packed file changes.
include_guard(GLOBAL)

function(zarn_embed_assets target)
  cmake_parse_arguments(ARG "" "DIRECTORY;NAME;NAMESPACE" "DEPENDS" ${ARGN})
  if(NOT ARG_DIRECTORY OR NOT ARG_NAME)
    message(FATAL_ERROR "zarn_embed_assets(${target}): DIRECTORY and NAME are required")
  endif()
  if(NOT ARG_NAMESPACE)
    set(ARG_NAMESPACE zarn_assets)
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  add_custom_command(
    OUTPUT "${out_dir}/${ARG_NAME}.cpp" "${out_dir}/${ARG_NAME}.hpp"
    COMMAND zarn_embed_assets --input "${ARG_DIRECTORY}" --name "${ARG_NAME}"
            --namespace "${ARG_NAMESPACE}" --output-dir "${out_dir}"
            --depfile "${out_dir}/${ARG_NAME}.d"
    DEPFILE "${out_dir}/${ARG_NAME}.d"
    DEPENDS zarn_embed_assets ${ARG_DEPENDS}
    COMMENT "Packing ${ARG_DIRECTORY} into ${ARG_NAME}"
    VERBATIM)
  add_library(${target} STATIC "${out_dir}/${ARG_NAME}.cpp")
  target_include_directories(${target} PUBLIC "${out_dir}")
  target_link_libraries(${target} PUBLIC zarn_desktop_base)
endfunction()
