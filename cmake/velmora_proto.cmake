# Schema files compiled at build time: protoc writes the C++ (and, on request, gRPC and Python) code into the
# build tree; nothing generated is ever committed.
#
# velmora_proto_library(<target> PROTO_ROOT <dir> OUT_DIR <dir> PROTOS <files...> [GRPC] [DEPS <targets...>]
#                       [PYTHON_OUT <dir>])
#   PROTO_ROOT  the folder the .proto files (and their imports) are named relative to.
#   OUT_DIR     where the generated files go, in the build tree; the library's users include them as
#               "<last folder of OUT_DIR>/<file>.pb.h" or as "<file>.pb.h" (OUT_DIR and its parent are both on
#               the include path).
#   PROTOS      the schema files, relative to PROTO_ROOT (or absolute below it).
#   GRPC        also run grpc_cpp_plugin (<file>.grpc.pb.cc/.h) and link grpc++.
#   DEPS        libraries to link; those made by this function also put their PROTO_ROOT on protoc's import
#               path, so a schema may import theirs.
#   PYTHON_OUT  also write <file>_pb2.py modules there (for tests only), built with the target
#               <target>_python.
# libprotobuf's own schemas (google/protobuf/any.proto, empty.proto, ...) are always on the import path.

find_package(PkgConfig REQUIRED)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
find_program(VELMORA_PROTOC protoc REQUIRED)
# The folder holding google/protobuf/*.proto, beside the library's headers.
find_path(VELMORA_PROTOBUF_PROTO_DIR google/protobuf/any.proto HINTS ${PROTOBUF_INCLUDEDIR} REQUIRED)

function(velmora_proto_library target)
  cmake_parse_arguments(ARG "GRPC" "PROTO_ROOT;OUT_DIR;PYTHON_OUT" "PROTOS;DEPS" ${ARGN})
  if(NOT ARG_PROTO_ROOT OR NOT ARG_OUT_DIR OR NOT ARG_PROTOS)
    message(FATAL_ERROR "velmora_proto_library(${target}): PROTO_ROOT, OUT_DIR and PROTOS are required")
  endif()
  get_filename_component(root ${ARG_PROTO_ROOT} ABSOLUTE)
  get_filename_component(out ${ARG_OUT_DIR} ABSOLUTE)
  get_filename_component(include_root ${out} DIRECTORY)

  # Import path: this root, the roots of the schema libraries it depends on (theirs first-found wins), then
  # libprotobuf's schemas.
  set(proto_path ${root})
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(dep_path ${dep} VELMORA_PROTO_PATH)
      if(NOT dep_path)
        get_target_property(dep_path ${dep} VELMORA_PROTO_ROOT)
      endif()
      if(dep_path)
        list(APPEND proto_path ${dep_path})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES proto_path)
  set(import_args)
  set(import_protos)
  foreach(dir IN LISTS proto_path)
    list(APPEND import_args -I ${dir})
    file(GLOB_RECURSE dir_protos CONFIGURE_DEPENDS ${dir}/*.proto)
    list(APPEND import_protos ${dir_protos})
  endforeach()
  list(APPEND import_args -I ${VELMORA_PROTOBUF_PROTO_DIR})

  set(names)
  set(cpp_outputs)
  set(sources)
  set(py_outputs)
  foreach(proto IN LISTS ARG_PROTOS)
    if(IS_ABSOLUTE ${proto})
      file(RELATIVE_PATH proto ${root} ${proto})
    endif()
    list(APPEND names ${proto})
    string(REGEX REPLACE "\\.proto$" "" stem ${proto})
    list(APPEND cpp_outputs ${out}/${stem}.pb.cc ${out}/${stem}.pb.h)
    list(APPEND sources ${out}/${stem}.pb.cc)
    if(ARG_GRPC)
      list(APPEND cpp_outputs ${out}/${stem}.grpc.pb.cc ${out}/${stem}.grpc.pb.h)
      list(APPEND sources ${out}/${stem}.grpc.pb.cc)
    endif()
    if(ARG_PYTHON_OUT)
      list(APPEND py_outputs ${ARG_PYTHON_OUT}/${stem}_pb2.py)
    endif()
  endforeach()

  set(grpc_args)
  set(grpc_depends)
  if(ARG_GRPC)
    find_program(VELMORA_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
    pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
    set(grpc_args --grpc_out=${out} --plugin=protoc-gen-grpc=${VELMORA_GRPC_CPP_PLUGIN})
    set(grpc_depends ${VELMORA_GRPC_CPP_PLUGIN})
  endif()

  add_custom_command(
    OUTPUT ${cpp_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${VELMORA_PROTOC} ${import_args} --cpp_out=${out} ${grpc_args} ${names}
    WORKING_DIRECTORY ${root}
    DEPENDS ${import_protos} ${VELMORA_PROTOC} ${grpc_depends}
    COMMENT "protoc: C++ of ${target}"
    VERBATIM)

  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${include_root} ${out})
  target_link_libraries(${target} PUBLIC velmora_build_flags Threads::Threads PkgConfig::PROTOBUF ${ARG_DEPS})
  if(ARG_GRPC)
    target_link_libraries(${target} PUBLIC PkgConfig::GRPCPP)
  endif()
  # Generated code is protoc's, not ours: its warnings are not ours to fix.
  target_compile_options(${target} PRIVATE -w)
  # VELMORA_PROTO_PATH: the whole import path a dependant needs; VELMORA_PROTO_ROOT: this library's own root.
  set_target_properties(${target} PROPERTIES VELMORA_PROTO_PATH "${proto_path}" VELMORA_PROTO_ROOT "${root}")

  if(ARG_PYTHON_OUT)
    add_custom_command(
      OUTPUT ${py_outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_PYTHON_OUT}
      COMMAND ${VELMORA_PROTOC} ${import_args} --python_out=${ARG_PYTHON_OUT} ${names}
      WORKING_DIRECTORY ${root}
      DEPENDS ${import_protos} ${VELMORA_PROTOC}
      COMMENT "protoc: Python of ${target} (tests only)"
      VERBATIM)
    add_custom_target(${target}_python ALL DEPENDS ${py_outputs})
  endif()
endfunction()
