# vo_grpc_libraries: gRPC, protobuf and abseil as a program links them.
# A program whose property VO_STATIC_GRPC is ON links the static archives
# that Debian's -dev packages ship, as `pkg-config --static grpc++ protobuf`
# lists them, in one rescanned group; glibc, OpenSSL and zlib stay shared.
# That spares it the dynamic linking of some sixty shared objects at start.
# Everything else (the node, the tests) links the shared libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VO_GRPC_PC REQUIRED grpc++ protobuf)

set(vo_grpc_archives)
set(vo_grpc_static_names ${VO_GRPC_PC_STATIC_LIBRARIES})
list(REMOVE_DUPLICATES vo_grpc_static_names)
foreach(name IN LISTS vo_grpc_static_names)
  if(name MATCHES "^(grpc|gpr|absl_|upb$|re2$|cares$|address_sorting$|protobuf$)")
    find_library(archive NAMES lib${name}.a PATHS ${VO_GRPC_PC_STATIC_LIBRARY_DIRS} NO_CACHE REQUIRED)
    list(APPEND vo_grpc_archives ${archive})
    unset(archive)
  endif()
endforeach()
list(JOIN vo_grpc_archives "," vo_grpc_archive_group)

set(vo_static "$<BOOL:$<TARGET_PROPERTY:VO_STATIC_GRPC>>")
set(vo_shared "$<NOT:${vo_static}>")
add_library(vo_grpc_libraries INTERFACE)
target_link_libraries(vo_grpc_libraries INTERFACE
  "$<${vo_shared}:gRPC::grpc++>"
  "$<${vo_shared}:protobuf::libprotobuf>"
  "$<${vo_static}:$<LINK_GROUP:RESCAN,${vo_grpc_archive_group}>>"
  "$<${vo_static}:OpenSSL::SSL>"
  "$<${vo_static}:OpenSSL::Crypto>"
  # Raw, so that it is not merged with an earlier mention: the archives
  # before it need it.
  "$<${vo_static}:-lz>"
  "$<${vo_static}:Threads::Threads>"
  "$<${vo_static}:${CMAKE_DL_LIBS}>"
  "$<${vo_static}:rt>"
  "$<${vo_static}:atomic>")
unset(vo_static)
unset(vo_shared)
