/*
 * Reading the kernel's process texts that tell who uses a terminal: a
 * process's /proc/PID/stat (its controlling terminal) and a descriptor's
 * /proc/PID/fdinfo/N (which pseudo-terminal a master serves). Pure: the text
 * comes in, no I/O.
 */
#ifndef TAVREL_PROC_H
#define TAVREL_PROC_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The controlling terminal in a /proc/PID/stat text, in the kernel's encoding
 * of tty_nr (0 for none), and the process's start time in clock ticks. The
 * name in parentheses may hold anything, parentheses and digits among them:
 * the fields are counted from the last ')'. Returns 0 for a text that does not
 * have the kernel's form.
 */
int tavrelStatFields(const char* text, unsigned int* ttyNr, unsigned long long* startTime);

/* A device number in the encoding of tty_nr. */
unsigned int tavrelTtyNr(unsigned int major, unsigned int minor);

/*
 * The pseudo-terminal index a master descriptor serves, from its fdinfo text
 * ("tty-index:\tN"); 0 when the text names none.
 */
int tavrelFdinfoTtyIndex(const char* text, unsigned int* index);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_PROC_H */
