# velmora_proto_library(<target> PROTO_ROOT <dir> OUT_DIR <dir> PROTOS <files...> [GRPC] [DEPS <targets...>])
# Generates the C++ of the schema files (relative to PROTO_ROOT, which is also the import root) into OUT_DIR of
# the build tree with protoc, and with GRPC the grpc++ service code through grpc_cpp_plugin, and makes the static
# library <target> of it. Generated files are included as "<path below PROTO_ROOT without .proto>.pb.h" from
# OUT_DIR; nothing generated is committed. DEPS are schema libraries whose files these import.
find_package(Protobuf REQUIRED)
find_program(VELMORA_PROTOC protoc REQUIRED)

function(velmora_proto_library target)
  cmake_parse_arguments(ARG "GRPC" "PROTO_ROOT;OUT_DIR" "PROTOS;DEPS" ${ARGN})
  if(NOT ARG_PROTO_ROOT OR NOT ARG_OUT_DIR OR NOT ARG_PROTOS)
    message(FATAL_ERROR "velmora_proto_library(${target}): PROTO_ROOT, OUT_DIR and PROTOS are required")
  endif()
  if(ARG_GRPC)
    find_package(gRPC CONFIG REQUIRED)
    find_program(VELMORA_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
  endif()
  file(MAKE_DIRECTORY ${ARG_OUT_DIR})
  set(import_args -I${ARG_PROTO_ROOT})
  foreach(dep IN LISTS ARG_DEPS)
    get_target_property(dep_root ${dep} VELMORA_PROTO_ROOT)
    if(dep_root)
      list(APPEND import_args -I${dep_root})
    endif()
  endforeach()
  set(sources)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE BASE_DIR ${ARG_PROTO_ROOT})
    file(RELATIVE_PATH rel ${ARG_PROTO_ROOT} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outs ${ARG_OUT_DIR}/${stem}.pb.cc ${ARG_OUT_DIR}/${stem}.pb.h)
    set(plugin_args)
    if(ARG_GRPC)
      list(APPEND outs ${ARG_OUT_DIR}/${stem}.grpc.pb.cc ${ARG_OUT_DIR}/${stem}.grpc.pb.h)
      set(plugin_args --grpc_out=${ARG_OUT_DIR} --plugin=protoc-gen-grpc=${VELMORA_GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${VELMORA_PROTOC} ${import_args} --cpp_out=${ARG_OUT_DIR} ${plugin_args} ${abs}
      DEPENDS ${abs} ${VELMORA_PROTOC}
      COMMENT "Generating C++ of ${rel}"
      VERBATIM)
    list(APPEND sources ${outs})
  endforeach()
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES VELMORA_PROTO_ROOT ${ARG_PROTO_ROOT})
  target_include_directories(${target} PUBLIC ${ARG_OUT_DIR})
  # Generated code is not ours to warn about.
  target_compile_options(${target} PRIVATE -w)
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  if(ARG_GRPC)
    target_link_libraries(${target} PUBLIC gRPC::grpc++)
  endif()
  if(VELMORA_SANITIZE OR VELMORA_FUZZ)
    target_link_libraries(${target} PUBLIC velmora_build_flags)
  endif()
endfunction()
