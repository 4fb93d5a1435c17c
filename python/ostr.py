"""ostr from Python: compress and decompress over the C library libostr, through ctypes.

    import ostr
    packed = ostr.compress(data, order=256, memory=512)
    assert ostr.decompress(packed) == data

The library is found through OSTR_LIBRARY (a path to libostr.so), else where the system
looks for shared libraries. The bytes are those of the ostr program for the same settings.
"""
import ctypes
import ctypes.util
import os

__all__ = ["compress", "decompress", "OstrError", "version"]


class OstrError(Exception):
    """A call into libostr failed; the message is the library's name for the error."""


class _Settings(ctypes.Structure):
    _fields_ = [("order", ctypes.c_uint), ("memory_mb", ctypes.c_uint)]


class _Header(ctypes.Structure):
    _fields_ = [("length", ctypes.c_uint64), ("order", ctypes.c_uint),
                ("memory_mb", ctypes.c_uint), ("alphabet", ctypes.c_uint)]


def _load():
    path = os.environ.get("OSTR_LIBRARY") or ctypes.util.find_library("ostr")
    if not path:
        raise OSError("libostr not found: install it or set OSTR_LIBRARY")
    lib = ctypes.CDLL(path)
    size_p = ctypes.POINTER(ctypes.c_size_t)
    lib.ostr_version_string.restype = ctypes.c_char_p
    lib.ostr_error_name.restype = ctypes.c_char_p
    lib.ostr_error_name.argtypes = [ctypes.c_int]
    lib.ostr_context_create.restype = ctypes.c_void_p
    lib.ostr_context_create.argtypes = [ctypes.c_void_p]
    lib.ostr_context_free.argtypes = [ctypes.c_void_p]
    lib.ostr_compress_bound.restype = ctypes.c_size_t
    lib.ostr_compress_bound.argtypes = [ctypes.c_size_t]
    lib.ostr_compress.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Settings), ctypes.c_char_p,
                                  ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, size_p]
    lib.ostr_read_header.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Header)]
    lib.ostr_decompress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                    ctypes.c_void_p, ctypes.c_size_t, size_p]
    return lib


_lib = None


def _library():
    global _lib
    if _lib is None:
        _lib = _load()
    return _lib


def _check(lib, error):
    if error != 0:
        raise OstrError(lib.ostr_error_name(error).decode())


def version():
    """The library's version string."""
    return _library().ostr_version_string().decode()


def compress(data, order=256, memory=512):
    """The classic ostr stream of `data` (bytes), with `order` orders and a trie budget of
    `memory` megabytes."""
    lib = _library()
    data = bytes(data)
    bound = lib.ostr_compress_bound(len(data))
    out = ctypes.create_string_buffer(bound)
    written = ctypes.c_size_t(0)
    context = lib.ostr_context_create(None)
    if not context:
        raise OstrError("not enough memory")
    try:
        settings = _Settings(order, memory)
        _check(lib, lib.ostr_compress(context, ctypes.byref(settings), data, len(data), out,
                                      bound, ctypes.byref(written)))
    finally:
        lib.ostr_context_free(context)
    return out.raw[:written.value]


def decompress(data):
    """The bytes a classic ostr stream restores to; OstrError for a damaged one."""
    lib = _library()
    data = bytes(data)
    header = _Header()
    _check(lib, lib.ostr_read_header(data, len(data), ctypes.byref(header)))
    out = ctypes.create_string_buffer(max(header.length, 1))
    written = ctypes.c_size_t(0)
    context = lib.ostr_context_create(None)
    if not context:
        raise OstrError("not enough memory")
    try:
        _check(lib, lib.ostr_decompress(context, data, len(data), out, header.length,
                                        ctypes.byref(written)))
    finally:
        lib.ostr_context_free(context)
    return out.raw[:written.value]
