#pragma once
/* The C interface of the OpenPGP bridge. Every call takes one zero-terminated
 * UTF-8 JSON request and returns one newly malloc'ed zero-terminated UTF-8 JSON
 * response, also on failure (null only when the heap cannot hold the response).
 * The caller owns the response and releases it exactly once with
 * VarekOpenPGPFree, which overwrites it before freeing because responses carry
 * private keys. The bridge keeps no state and retains no pointer, so calls may
 * come from any thread. */

#ifdef __cplusplus
extern "C" {
#endif

char* VarekOpenPGPExecute(const char* request);
void VarekOpenPGPFree(char* response);

#ifdef __cplusplus
}
#endif
