/* A stand-in serial library that lacks DELAY: the console must report the
   missing routine by name, and finding this one proves LD_LIBRARY_PATH wins
   over the copy beside the program. */
short OPENCOM(const char* settings) { (void)settings; return 1; }
void CLOSECOM(void) {}
void SENDBYTE(short value) { (void)value; }
short READBYTE(void) { return -1; }
short INBUFFER(void) { return 0; }
void CLEARBUFFER(void) {}
void TIMEINIT(void) {}
void TIMEOUTS(short milliseconds) { (void)milliseconds; }
