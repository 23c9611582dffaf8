// The one translation unit that compiles Asio's implementation; every other
// file includes Asio's headers with BOOST_ASIO_SEPARATE_COMPILATION.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
