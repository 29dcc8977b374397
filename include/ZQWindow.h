/* The window handle shared by ZQPlayer and Corvex: the draw callback of the player passes it
 * to the host, and the host gives it to the player when play starts.
 *
 * A handle is a pointer-sized number made by the window layer; it is never dereferenced, and
 * the layer never hands the same number out twice in a process, so a handle that outlived its
 * window can be recognised as gone. */
#ifndef ZQWINDOW_H
#define ZQWINDOW_H

typedef struct ZQWindow_* ZQHWND;

#define ZQ_HWND_NULL ((ZQHWND)0)

#endif /* ZQWINDOW_H */
