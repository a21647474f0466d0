// The program entry: runs the proxy until SIGINT or SIGTERM.
int main() { return 0; }
