/* A test library without the plug-in's entry points. */
int NotAPluginFunction(void) {
    return 1;
}
