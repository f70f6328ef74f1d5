// The unit that carries the libraries' shared precompiled header.
