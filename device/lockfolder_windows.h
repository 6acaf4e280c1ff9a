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
 *   the owner of the folder  no more than to read its rights, and the owner
 *   and of each file         of a file (its creator) no more than to read it,
 *                            as every user may (OWNER RIGHTS: an owner may
 *                            otherwise always change the rights, and the
 *                            first user of a lock could shut the others out
 *                            of it). Only administrators delete lock files.
 */
#define RX_LOCK_FOLDER_SDDL                                                                        \
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ab;;;BU)(A;OIIO;FR;;;BU)(A;;RC;;;OW)(A;OIIO;FR;;;OW)"
