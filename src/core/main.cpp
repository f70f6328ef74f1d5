// Replaced by the start-up spine.
int main() { return 0; }
