// Must not compile: request<Result>() is called without AppServerRPCClient+Decode.hpp.
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/EmptyRPCResponse.hpp"

zodid::EmptyRPCResponse callWithoutDecoding(zodid::AppServerRPCClient& client) {
    return client.request<zodid::EmptyRPCResponse>("model/list");
}
