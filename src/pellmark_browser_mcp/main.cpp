// PellmarkBrowserMCP: the MCP server that relays its standard input to the Velquist
// application's browser socket.
#include "pellmark_browser_mcp/BrowserBridge.hpp"

int main() { return pellmark::runBrowserBridge(); }
