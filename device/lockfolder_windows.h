#pragma once
/* The rights of the lock folder, %ProgramData%\RX330, as a security
 * descriptor string (SDDL). The programs give them to the folder when they
 * create it, and the installer to the folder it creates or finds; plain C,
 * so that the installer's helper (packaging/windows/rxsetup.c) shares it.
 *
 * The folder is every user's, on purpose: the unit is one device for the
 * whole machine, so the window of one user and rx330ctl of another must see
 * each other's locks. Protected, so that nothing is inherited from
 * ProgramData (which gives the creator of a folder full control of it):
 *   SYSTEM, Administrators   full control, of the folder and all in it;
 *   Users                    on the folder: list it and create files in it,
 *                            no folders (a junction is one), no deleting;
 *                            on each file: read it, which is all a lock needs;
 *   the creator of a file    full control of that file alone;
 *   the folder's owner       no more than to read its rights (OWNER RIGHTS:
 *                            the owner may otherwise always change them).
 */
#define RX_LOCK_FOLDER_SDDL                                                                        \
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ab;;;BU)(A;OIIO;FR;;;BU)(A;OIIO;FA;;;CO)(A;;RC;;;OW)"
