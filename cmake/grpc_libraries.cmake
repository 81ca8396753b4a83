# vo_grpc_libraries: gRPC, protobuf and abseil as a program links them,
# chosen by the program's property VO_GRPC_LINK:
#   (unset)           the shared libraries (the node, the tests);
#   static            the static archives that Debian's -dev packages ship,
#                     as `pkg-config --static grpc++ protobuf` lists them, in
#                     one rescanned group; glibc, OpenSSL and zlib shared;
#   static-plaintext  the same with the plaintext-only gRPC archives
#                     (grpc++_unsecure, grpc_unsecure): no TLS, no OpenSSL.
# Static linking spares a program the dynamic linking of some sixty shared
# objects at start.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VO_GRPC_PC REQUIRED grpc++ protobuf)

set(vo_grpc_archives)
set(vo_grpc_plaintext_archives)
set(vo_grpc_static_names ${VO_GRPC_PC_STATIC_LIBRARIES})
list(REMOVE_DUPLICATES vo_grpc_static_names)
foreach(name IN LISTS vo_grpc_static_names)
  if(name MATCHES "^(grpc|gpr|absl_|upb$|re2$|cares$|address_sorting$|protobuf$)")
    set(plaintext_name ${name})
    if(name STREQUAL "grpc++" OR name STREQUAL "grpc")
      set(plaintext_name ${name}_unsecure)
    endif()
    find_library(archive NAMES lib${name}.a PATHS ${VO_GRPC_PC_STATIC_LIBRARY_DIRS} NO_CACHE REQUIRED)
    list(APPEND vo_grpc_archives ${archive})
    unset(archive)
    find_library(archive NAMES lib${plaintext_name}.a PATHS ${VO_GRPC_PC_STATIC_LIBRARY_DIRS} NO_CACHE REQUIRED)
    list(APPEND vo_grpc_plaintext_archives ${archive})
    unset(archive)
  endif()
endforeach()
list(JOIN vo_grpc_archives "," vo_grpc_group)
list(JOIN vo_grpc_plaintext_archives "," vo_grpc_plaintext_group)

set(link "$<TARGET_PROPERTY:VO_GRPC_LINK>")
set(shared "$<STREQUAL:${link},>")
set(static "$<STREQUAL:${link},static>")
set(plaintext "$<STREQUAL:${link},static-plaintext>")
set(any_static "$<NOT:${shared}>")
add_library(vo_grpc_libraries INTERFACE)
target_link_libraries(vo_grpc_libraries INTERFACE
  "$<${shared}:gRPC::grpc++>"
  "$<${shared}:protobuf::libprotobuf>"
  "$<${static}:$<LINK_GROUP:RESCAN,${vo_grpc_group}>>"
  "$<${plaintext}:$<LINK_GROUP:RESCAN,${vo_grpc_plaintext_group}>>"
  "$<${static}:OpenSSL::SSL>"
  "$<${static}:OpenSSL::Crypto>"
  # Raw, so that it is not merged with an earlier mention: the archives
  # before it need it.
  "$<${any_static}:-lz>"
  "$<${any_static}:Threads::Threads>"
  "$<${any_static}:${CMAKE_DL_LIBS}>"
  "$<${any_static}:rt>"
  "$<${any_static}:atomic>")
unset(link)
unset(shared)
unset(static)
unset(plaintext)
unset(any_static)
