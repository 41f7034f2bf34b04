/* The extension module behind the quaverly package: a thin layer over the C
 * interface of libquaverly-stream. Every call into the library runs with the
 * GIL released; the callbacks of a file-object source take it back. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
/* Must stand before the NumPy header, which reads it to hide its deprecated API. */
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <quaverly/quaverly.h>

/* Frames read per call into the library before checking for signals. */
#define CHUNK_FRAMES ((size_t)1 << 18)

/* Set once by PyInit__quaverly and kept for the life of the process. The error paths call it
   unchecked, so module setup fails when it cannot be found. */
static PyObject *make_error; /* quaverly._errors._make(status, message, filename, errno) */

/* Sets the Python exception for a failed status. */
static void set_status_error(int status, PyObject *filename, int error_number)
{
    /* If building the error fails, the exception of that failure stays set instead, so callers can
       return their error value either way. */
    PyObject *message = PyUnicode_FromString(quaverly_error_message(status));
    if (!message)
        return;
    PyObject *error = PyObject_CallFunction(make_error, "iOOi", status, message,
                                            filename ? filename : Py_None, error_number);
    Py_DECREF(message);
    if (!error)
        return;
    /* The class raised is that of the object _make returned, which leaves the choice of class per
       status to the Python side. */
    PyErr_SetObject((PyObject *)Py_TYPE(error), error);
    Py_DECREF(error);
}

/* The Python object around one quaverly_reader. The reader is NULL until an open succeeds and
   again after close, and enter() tests for that. The source fields keep alive what the library
   reads from, so they must outlast the reader. */
typedef struct {
    PyObject_HEAD
    quaverly_reader *reader;
    /* The GIL is not enough: it is dropped during library calls, when another thread could enter
       the same reader. Held from enter() to leave(). */
    PyThread_type_lock lock; /* one call at a time per handle */
    /* Copied at open and kept after close, so the getters need neither the lock nor the reader. */
    int sample_rate;
    int channels;
    int seekable;
    /* Memory source: the bytes the library reads. */
    Py_buffer view;
    /* Set once view holds an export that release_source has to give back. */
    int has_view;
    /* File-object source. */
    PyObject *file;
    PyObject *readinto; /* bound method, or NULL when only read exists */
    PyObject *read;
    PyObject *scratch; /* bytearray readinto() fills */
    /* Added to offsets in io_seek and taken off the end in io_size: with base 128, library offset
       1000 is file position 1128. Stays 0 for a source that cannot seek. */
    long long base; /* the file's position when it was given: offset 0 */
    /* Holds the first exception until raise_failure takes it or release_source drops it. While it
       waits, the callbacks fail without touching the file object. */
    PyObject *pending_type, *pending_value, *pending_traceback; /* raised in a callback */
    PyObject *filename; /* a path source, for messages */
} ReaderObject;

/* --- callbacks for file objects: run without the GIL, so they take it. --- */

static void keep_pending(ReaderObject *self)
{
    /* An exception cannot pass through the library's C frames, so it is moved out of the thread
       state for raise_failure to find. A later one is dropped, as the first is nearer the cause.
       Either way none is left set when the GIL is given back. */
    if (!self->pending_type)
        PyErr_Fetch(&self->pending_type, &self->pending_value, &self->pending_traceback);
    else
        PyErr_Clear();
}

/* Returns the bytes copied into buffer, or -1 with the exception kept in self. A short count is
   passed on as it is. Uses readinto() when open_source found one, else read(). */
static int64_t io_read(void *user, void *buffer, size_t size)
{
    ReaderObject *self = user;
    /* Must be paired with the release at the end, so every early exit goes through `done`. */
    PyGILState_STATE gil = PyGILState_Ensure();
    int64_t result = -1;
    if (self->pending_type)
        goto done;
    /* Python sizes are signed: a larger request is cut and answered short. */
    if (size > PY_SSIZE_T_MAX)
        size = PY_SSIZE_T_MAX;
    if (self->readinto) {
        /* Into a buffer of our own, copied after: a view of the library's
         * memory could outlive the call in the file object's hands. */
        if (!self->scratch || (size_t)PyByteArray_GET_SIZE(self->scratch) != size) {
            Py_CLEAR(self->scratch);
            /* NULL leaves the contents unset, which does no harm: only the bytes the file object
               reports as filled are copied out. */
            self->scratch = PyByteArray_FromStringAndSize(NULL, (Py_ssize_t)size);
            if (!self->scratch) {
                keep_pending(self);
                goto done;
            }
        }
        PyObject *scratch = self->scratch;
        /* Python code runs during the call, so a reference of our own keeps the bytearray alive
           whatever happens to the field meanwhile. */
        Py_INCREF(scratch);
        PyObject *got = PyObject_CallOneArg(self->readinto, scratch);
        if (!got) {
            Py_DECREF(scratch);
            keep_pending(self);
            goto done;
        }
        /* None is how a non-blocking raw stream says it has nothing yet. It becomes an error,
           because a count of 0 could pass for the end of the stream. */
        if (got == Py_None) {
            PyErr_SetString(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
            keep_pending(self);
        } else {
            /* A result of -1 may be a real number, so the error state decides. The bytearray was
               in the file object's hands and may have been resized, so its length is checked again
               along with the count: for a size of 4096, a count of 5000 or a shrunken array must
               not reach memcpy. */
            Py_ssize_t n = PyLong_AsSsize_t(got);
            if (n == -1 && PyErr_Occurred())
                keep_pending(self);
            else if (n < 0 || (size_t)n > size || PyByteArray_GET_SIZE(scratch) != (Py_ssize_t)size) {
                PyErr_SetString(PyExc_ValueError, "readinto() returned an impossible count");
                keep_pending(self);
            } else {
                memcpy(buffer, PyByteArray_AS_STRING(scratch), (size_t)n);
                result = n;
            }
        }
        Py_DECREF(got);
        Py_DECREF(scratch);
    } else {
        PyObject *got = PyObject_CallFunction(self->read, "n", (Py_ssize_t)size);
        if (!got) {
            keep_pending(self);
            goto done;
        }
        Py_buffer data;
        if (got == Py_None) {
            PyErr_SetString(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
            keep_pending(self);
        } else if (PyUnicode_Check(got)) {
            PyErr_SetString(PyExc_TypeError, "the file object gives text: open it in binary mode");
            keep_pending(self);
        } else if (PyObject_GetBuffer(got, &data, PyBUF_SIMPLE) < 0) {
            keep_pending(self);
        } else {
            /* The library's buffer has room for size bytes only, and a read() that ignores its
               argument could return the whole file. A shorter result is passed on, an empty one as
               0. */
            if ((size_t)data.len > size) {
                PyErr_SetString(PyExc_ValueError, "read() returned more bytes than asked for");
                keep_pending(self);
            } else {
                memcpy(buffer, data.buf, (size_t)data.len);
                result = data.len;
            }
            PyBuffer_Release(&data);
        }
        Py_DECREF(got);
    }
done:
    PyGILState_Release(gil);
    return result;
}

/* Returns 0, or -1 with the exception kept in self. The offset is counted from base, and the final
   0 makes the file object seek from its own start. */
static int io_seek(void *user, uint64_t offset)
{
    ReaderObject *self = user;
    PyGILState_STATE gil = PyGILState_Ensure();
    int result = -1;
    if (!self->pending_type) {
        PyObject *got = PyObject_CallMethod(self->file, "seek", "Li", (long long)(self->base + (long long)offset), 0);
        if (got) {
            result = 0;
            Py_DECREF(got);
        } else
            keep_pending(self);
    }
    PyGILState_Release(gil);
    return result;
}

/* Learns the size by noting the position, seeking to the end and seeking back, so that the next
   read goes on where it was. Each step runs only if the one before gave an object. With base 100
   and an end at 1100 the answer is 1000. */
static int64_t io_size(void *user)
{
    ReaderObject *self = user;
    PyGILState_STATE gil = PyGILState_Ensure();
    int64_t result = -1;
    if (!self->pending_type) {
        PyObject *here = PyObject_CallMethod(self->file, "tell", NULL);
        PyObject *end = here ? PyObject_CallMethod(self->file, "seek", "ii", 0, 2) : NULL;
        PyObject *back = end ? PyObject_CallMethod(self->file, "seek", "Oi", here, 0) : NULL;
        if (back) {
            /* An end that is not an integer, does not fit or lies before base leaves the result at
               -1 with nothing pending. A tell() or seek() that raises is kept as pending instead. */
            long long size = PyLong_AsLongLong(end);
            if (!(size == -1 && PyErr_Occurred()) && size >= self->base)
                result = size - self->base;
            PyErr_Clear(); /* an unknown size is allowed */
        } else
            keep_pending(self);
        Py_XDECREF(here);
        Py_XDECREF(end);
        Py_XDECREF(back);
    }
    PyGILState_Release(gil);
    return result;
}

/* After a failed call: the exception a callback raised (as the cause of a
 * quaverly.IOError), or the status's own. */
static void raise_failure(ReaderObject *self, int status)
{
    if (self->pending_type) {
        PyObject *type = self->pending_type, *value = self->pending_value, *traceback = self->pending_traceback;
        /* Ownership moves to the locals and the slots are emptied; otherwise the callbacks would
           refuse to work on the next call. */
        self->pending_type = self->pending_value = self->pending_traceback = NULL;
        /* A fetched exception may still be a class and its arguments, while setting a cause needs
           an instance. The new exception is normalized below for the same reason. */
        PyErr_NormalizeException(&type, &value, &traceback);
        if (traceback)
            PyException_SetTraceback(value, traceback);
        /* No filename: callbacks serve file objects only, and a path source has none. */
        set_status_error(status == QUAVERLY_OK ? QUAVERLY_ERROR_IO : status, NULL, 0);
        PyObject *ntype, *nvalue, *ntraceback;
        PyErr_Fetch(&ntype, &nvalue, &ntraceback);
        if (nvalue) {
            PyErr_NormalizeException(&ntype, &nvalue, &ntraceback);
            /* Setting the cause and setting the context each take over one reference, but value
               carries only one, so another is added in between. */
            PyException_SetCause(nvalue, value); /* steals value */
            Py_INCREF(value);
            PyException_SetContext(nvalue, value);
        }
        PyErr_Restore(ntype, nvalue, ntraceback);
        Py_DECREF(type);
        Py_XDECREF(traceback);
        return;
    }
    set_status_error(status, self->filename, 0);
}

/* --- opening --- */

static int has_attribute(PyObject *object, const char *name)
{
    /* The value is really fetched, so a property runs. Whatever exception that raises counts as
       absence, not just AttributeError. */
    PyObject *value = PyObject_GetAttrString(object, name);
    if (!value) {
        PyErr_Clear();
        return 0;
    }
    Py_DECREF(value);
    return 1;
}

/* The file object's answer to seekable() (1 when it has seek and tell but no seekable). */
static int file_seekable(PyObject *file)
{
    /* Both are needed: base and io_size rely on tell(), io_seek on seek(). */
    if (!has_attribute(file, "seek") || !has_attribute(file, "tell"))
        return 0;
    if (!has_attribute(file, "seekable"))
        return 1;
    /* A seekable() that raises gives -1 with the exception set, as does a failing truth test, so
       the caller must check for a negative value before using the answer as a flag. */
    PyObject *answer = PyObject_CallMethod(file, "seekable", NULL);
    if (!answer)
        return -1;
    int truth = PyObject_IsTrue(answer);
    Py_DECREF(answer);
    return truth;
}

/* Picks the kind of source, opens the library reader on it and copies the output format into self.
   The order of the tests matters: paths, then plain bytes-like data, then objects that can be
   read. On -1 an exception is set and self may be half filled; Reader_init then calls
   release_source. */
static int open_source(ReaderObject *self, PyObject *source, const quaverly_options *options)
{
    int status;
    quaverly_reader *reader = NULL;

    /* Bytes are kept out of the path test, so a bytes subclass that has __fspath__ is still taken
       as data. */
    if (PyUnicode_Check(source) || (!PyBytes_Check(source) && has_attribute(source, "__fspath__"))) {
        PyObject *path = PyOS_FSPath(source);
        if (!path)
            return -1;
        if (!PyUnicode_Check(path)) {
            Py_DECREF(path);
            PyErr_SetString(PyExc_TypeError, "a path must be text: bytes are taken as the stream itself");
            return -1;
        }
        PyObject *encoded = NULL;
        /* Encodes the path for the file system and refuses embedded null characters. `name` points
           into the encoded object, which must therefore live until after the stat() below. */
        if (!PyUnicode_FSConverter(path, &encoded)) {
            Py_DECREF(path);
            return -1;
        }
        /* self takes over the reference, so the error returns from here on must not drop path. */
        self->filename = path;
        const char *name = PyBytes_AS_STRING(encoded);
        Py_BEGIN_ALLOW_THREADS
        status = quaverly_open_file(name, options, &reader);
        Py_END_ALLOW_THREADS
        if (status == QUAVERLY_ERROR_IO) {
            /* The status does not say why the open failed, so the path is asked again: a missing
               file gives ENOENT, a directory EISDIR. When stat() finds neither, the number stays
               0. */
            struct stat info;
            int error_number = 0;
            if (stat(name, &info) != 0)
                error_number = errno;
            else if (S_ISDIR(info.st_mode))
                error_number = EISDIR;
            Py_DECREF(encoded);
            set_status_error(status, self->filename, error_number);
            return -1;
        }
        Py_DECREF(encoded);
        self->seekable = 1;
    } else if (PyObject_CheckBuffer(source) && !has_attribute(source, "read")) {
        /* Read-only bytes are read in place; anything writable is copied so
         * that the stream cannot change under the library. */
        int viewed = PyObject_GetBuffer(source, &self->view, PyBUF_SIMPLE) == 0;
        /* A non-contiguous array fails the simple request and also takes the copying way, where
           PyBytes_FromObject lays it out flat. */
        if (viewed && self->view.readonly) {
            self->has_view = 1;
        } else {
            if (viewed)
                PyBuffer_Release(&self->view);
            PyErr_Clear();
            PyObject *copy = PyBytes_FromObject(source);
            if (!copy)
                return -1;
            /* The view holds its own reference to the copy, so the bytes stay alive after ours is
               dropped, until release_source. */
            int got = PyObject_GetBuffer(copy, &self->view, PyBUF_SIMPLE);
            Py_DECREF(copy);
            if (got < 0)
                return -1;
            self->has_view = 1;
        }
        const void *data = self->view.buf;
        size_t size = (size_t)self->view.len;
        Py_BEGIN_ALLOW_THREADS
        status = quaverly_open_memory(data, size, options, &reader);
        Py_END_ALLOW_THREADS
        self->seekable = 1;
    } else if (has_attribute(source, "read") || has_attribute(source, "readinto")) {
        Py_INCREF(source);
        self->file = source;
        /* One of readinto and read ends up set, and io_read branches on which. */
        self->readinto = PyObject_GetAttrString(source, "readinto");
        if (!self->readinto) {
            PyErr_Clear();
            self->read = PyObject_GetAttrString(source, "read");
            if (!self->read)
                return -1;
        }
        int seekable = file_seekable(source);
        if (seekable < 0)
            return -1;
        if (seekable) {
            /* The stream starts where the file stands now: a file handed over after 10 bytes were
               read has base 10, and those bytes are not part of it. */
            PyObject *here = PyObject_CallMethod(source, "tell", NULL);
            if (!here)
                return -1;
            self->base = PyLong_AsLongLong(here);
            Py_DECREF(here);
            if (self->base == -1 && PyErr_Occurred())
                return -1;
        }
        self->seekable = seekable;
        /* self goes in as a borrowed pointer, since a counted one would form a cycle with the
           reader that self owns. It stays valid because release_source closes the reader before
           the object is freed. */
        quaverly_io io = {self, io_read, seekable ? io_seek : NULL, seekable ? io_size : NULL};
        Py_BEGIN_ALLOW_THREADS
        status = quaverly_open_io(&io, options, &reader);
        Py_END_ALLOW_THREADS
    } else {
        PyErr_Format(PyExc_TypeError,
                     "a source is a path, bytes-like data or a binary file object, not %.100s",
                     Py_TYPE(source)->tp_name);
        return -1;
    }

    if (status != QUAVERLY_OK) {
        quaverly_close(reader);
        /* Has to come before release_source, which would drop the exception a callback left. */
        raise_failure(self, status);
        return -1;
    }
    /* Stored before the info call, so that release_source closes the reader if that call fails. */
    self->reader = reader;
    quaverly_info info;
    Py_BEGIN_ALLOW_THREADS
    status = quaverly_get_info(reader, &info);
    Py_END_ALLOW_THREADS
    if (status != QUAVERLY_OK) {
        raise_failure(self, status);
        return -1;
    }
    self->sample_rate = info.sample_rate;
    self->channels = info.channels;
    return 0;
}

/* Works from any stage of opening, and a second call does nothing, because each field is tested or
   cleared. The reader goes first: it reads from the view or file object released after it. */
static void release_source(ReaderObject *self)
{
    if (self->reader) {
        quaverly_reader *reader = self->reader;
        /* Emptied before the close, so that code looking at self meanwhile finds it closed. */
        self->reader = NULL;
        quaverly_close(reader);
    }
    if (self->has_view) {
        PyBuffer_Release(&self->view);
        self->has_view = 0;
    }
    Py_CLEAR(self->file);
    Py_CLEAR(self->readinto);
    Py_CLEAR(self->read);
    Py_CLEAR(self->scratch);
    Py_CLEAR(self->pending_type);
    Py_CLEAR(self->pending_value);
    Py_CLEAR(self->pending_traceback);
}

/* Makes a closed object: tp_alloc zeroes the fields and only the lock is added. The lock is made
   here, not in Reader_init, so that an object on which __init__ never ran still has one and its
   methods report a closed reader. */
static PyObject *Reader_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    (void)args;
    (void)kwargs;
    ReaderObject *self = (ReaderObject *)type->tp_alloc(type, 0);
    if (!self)
        return NULL;
    self->lock = PyThread_allocate_lock();
    if (!self->lock) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return (PyObject *)self;
}

static int Reader_init(ReaderObject *self, PyObject *args, PyObject *kwargs)
{
    /* Must follow the order of the format string below, where `$` makes everything after source
       keyword-only. */
    static char *keywords[] = {"source", "gapless", "conceal_crc_errors", "index_at_open", NULL};
    PyObject *source;
    int gapless = 1, conceal = 0, index_at_open = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$ppp", keywords, &source, &gapless, &conceal,
                                     &index_at_open))
        return -1;
    /* A second __init__ on an open object would overwrite the reader and its source without
       releasing them. */
    if (self->reader || self->file || self->has_view) {
        PyErr_SetString(PyExc_RuntimeError, "the reader is already open");
        return -1;
    }
    quaverly_options options;
    /* Run first, so that fields not set below have the library's defaults. */
    quaverly_options_init(&options);
    options.gapless = gapless;
    options.conceal_crc_errors = conceal;
    options.index_at_open = index_at_open;
    if (open_source(self, source, &options) < 0) {
        release_source(self);
        return -1;
    }
    return 0;
}

/* Needs no lock: with the last reference gone, no method can be running. The lock itself may be
   NULL if Reader_new could not allocate it. */
static void Reader_dealloc(ReaderObject *self)
{
    release_source(self);
    Py_CLEAR(self->filename);
    if (self->lock)
        PyThread_free_lock(self->lock);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Takes the handle's lock (waiting without the GIL) and checks it is open. */
static int enter(ReaderObject *self)
{
    /* The first try avoids a GIL switch when the lock is free. Otherwise the wait must drop the
       GIL, because the thread inside needs it to finish its call, and both would wait forever. */
    if (!PyThread_acquire_lock(self->lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(self->lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
    /* Tested only now, since another thread may have closed the reader during the wait. On failure
       the lock is already released; on success the caller must call leave() on every path. */
    if (!self->reader) {
        PyThread_release_lock(self->lock);
        PyErr_SetString(PyExc_ValueError, "I/O operation on a closed reader");
        return -1;
    }
    return 0;
}

static void leave(ReaderObject *self) { PyThread_release_lock(self->lock); }

static int parse_format(PyObject *format)
{
    long value = PyLong_AsLong(format);
    if (value == -1 && PyErr_Occurred())
        return -1;
    /* Later code asks only whether the format is QUAVERLY_F32 and takes anything else as 16-bit,
       so other values must stop here. */
    if (value != QUAVERLY_S16 && value != QUAVERLY_F32) {
        PyErr_SetString(PyExc_ValueError, "unknown sample format");
        return -1;
    }
    return (int)value;
}

/* Reads up to `wanted` frames (all that are left when `wanted` < 0) into a
 * new (frames, channels) array. `hint`: the room to start with when all are
 * wanted. Called with the lock held. */
static PyObject *read_frames(ReaderObject *self, Py_ssize_t wanted, size_t hint, int format)
{
    const size_t channels = (size_t)self->channels;
    const int all = wanted < 0;
    /* A fixed request gets exactly the room it asked for. A whole read without a hint starts at
       4096 frames and grows. */
    size_t capacity = all ? (hint ? hint : 4096) : (size_t)wanted;
    npy_intp dims[2] = {(npy_intp)capacity, (npy_intp)channels};
    PyArrayObject *array =
        (PyArrayObject *)PyArray_SimpleNew(2, dims, format == QUAVERLY_F32 ? NPY_FLOAT32 : NPY_INT16);
    if (!array)
        return NULL;
    const size_t value_size = format == QUAVERLY_F32 ? sizeof(float) : sizeof(int16_t);
    size_t filled = 0;
    int status = QUAVERLY_OK;
    int ended = 0;
    quaverly_reader *reader = self->reader;
    for (;;) {
        /* Fetched again in each round, because PyArray_Resize may move the data. */
        char *base = PyArray_BYTES(array);
        while (filled < capacity && !ended && status == QUAVERLY_OK) {
            /* With full chunks, 600000 frames are asked for as 262144, 262144 and 75712. */
            size_t ask = capacity - filled;
            if (ask > CHUNK_FRAMES)
                ask = CHUNK_FRAMES;
            size_t got = 0;
            /* In frames times channels times value size: for stereo int16, frame 1000 begins at
               byte 4000. */
            char *out = base + filled * channels * value_size;
            Py_BEGIN_ALLOW_THREADS
            status = quaverly_read(reader, out, ask, format, &got);
            Py_END_ALLOW_THREADS
            if (status == QUAVERLY_OK) {
                filled += got;
                /* Only a count of zero marks the end; after a short count the loop asks again. */
                ended = got == 0;
            }
            /* If a signal handler raises, such as on Ctrl-C, the frames read so far are lost with
               the array, although the reader has moved past them. */
            if (PyErr_CheckSignals() < 0) {
                Py_DECREF(array);
                return NULL;
            }
        }
        if (status != QUAVERLY_OK) {
            Py_DECREF(array);
            raise_failure(self, status);
            return NULL;
        }
        /* A fixed request is done once its room is full. A whole read goes on: from 4096 frames to
           131072, then doubling, which keeps the number of copies low. */
        if (ended || !all)
            break;
        /* Wanted everything and the room is full: grow it. */
        capacity = capacity < 65536 ? 131072 : capacity * 2;
        npy_intp grown[2] = {(npy_intp)capacity, (npy_intp)channels};
        PyArray_Dims shape = {grown, 2};
        /* Resizes in place and returns None, so `done` only shows success. The 0 skips NumPy's
           search for other references; the array has not left this function, so none exist. */
        PyObject *done = PyArray_Resize(array, &shape, 0, NPY_CORDER);
        if (!done) {
            Py_DECREF(array);
            return NULL;
        }
        Py_DECREF(done);
    }
    /* Makes the first dimension the number of frames read: 1000 asked for with 300 left gives
       (300, channels), and at the end (0, channels). */
    if (filled != capacity) {
        npy_intp exact[2] = {(npy_intp)filled, (npy_intp)channels};
        PyArray_Dims shape = {exact, 2};
        PyObject *done = PyArray_Resize(array, &shape, 0, NPY_CORDER);
        if (!done) {
            Py_DECREF(array);
            return NULL;
        }
        Py_DECREF(done);
    }
    return (PyObject *)array;
}

/* The estimated or exact length, for the room of a whole read. */
static size_t length_hint(ReaderObject *self)
{
    /* The hint only sizes the first allocation and never limits the read. A failure is therefore
       not raised: 0 makes read_frames use its default. */
    quaverly_info info;
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = quaverly_get_info(self->reader, &info);
    Py_END_ALLOW_THREADS
    if (status != QUAVERLY_OK)
        return 0;
    uint64_t here = quaverly_tell(self->reader);
    /* A position at or past the length gives 0 rather than a wrapped unsigned difference. */
    uint64_t left = info.length > here ? info.length - here : 0;
    /* An estimate may fall short: a frame's worth more spares a regrowth. */
    if (!info.length_exact)
        left += left / 64 + 1152;
    /* An estimate of 64000 frames left has become 64000 + 1000 + 1152 = 66152 here. The bound
       leaves room for eight bytes a frame, which two float channels take; beyond it no hint is
       given. */
    return left > (uint64_t)PY_SSIZE_T_MAX / 8 ? 0 : (size_t)left;
}

static PyObject *Reader_read(ReaderObject *self, PyObject *args)
{
    Py_ssize_t frames;
    PyObject *format_object;
    if (!PyArg_ParseTuple(args, "nO", &frames, &format_object))
        return NULL;
    int format = parse_format(format_object);
    /* The format is checked before the lock is taken, so a bad one needs no leave(). */
    if (format < 0 || enter(self) < 0)
        return NULL;
    /* The hint asks the library for the length and position, so it is worked out inside the lock,
       and only for a whole read. */
    PyObject *result = read_frames(self, frames, frames < 0 ? length_hint(self) : 0, format);
    leave(self);
    return result;
}

/* readinto(array) -> frames: fills a caller's C-contiguous (n, channels)
 * array of int16 or float32 from the front; what the call adds to the
 * library's own read is the array check. */
static PyObject *Reader_readinto(ReaderObject *self, PyObject *arg)
{
    if (!PyArray_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "readinto() takes a numpy array");
        return NULL;
    }
    PyArrayObject *array = (PyArrayObject *)arg;
    const int type = PyArray_TYPE(array);
    /* The library writes native samples in one unbroken run, so strides, byte order, alignment and
       write permission must all fit. */
    if ((type != NPY_INT16 && type != NPY_FLOAT32) || !PyArray_ISCARRAY(array) || !PyArray_ISNOTSWAPPED(array)) {
        PyErr_SetString(PyExc_ValueError, "readinto() takes a writable C-contiguous int16 or float32 array");
        return NULL;
    }
    if (enter(self) < 0)
        return NULL;
    if (PyArray_NDIM(array) != 2 || PyArray_DIM(array, 1) != self->channels) {
        leave(self);
        PyErr_Format(PyExc_ValueError, "readinto() takes an array of shape (frames, %d)", self->channels);
        return NULL;
    }
    const int format = type == NPY_FLOAT32 ? QUAVERLY_F32 : QUAVERLY_S16;
    const size_t frame_bytes = (size_t)self->channels * (format == QUAVERLY_F32 ? sizeof(float) : sizeof(int16_t));
    const size_t capacity = (size_t)PyArray_DIM(array, 0);
    char *base = PyArray_BYTES(array);
    quaverly_reader *reader = self->reader;
    /* `got` starts at 1 to let the first pass run; a count of 0 ends the loop. An array with no
       rows skips the library and returns 0. */
    size_t filled = 0, got = 1;
    int status = QUAVERLY_OK;
    Py_BEGIN_ALLOW_THREADS
    while (filled < capacity && got && status == QUAVERLY_OK) {
        status = quaverly_read(reader, base + filled * frame_bytes, capacity - filled, format, &got);
        if (status == QUAVERLY_OK)
            filled += got;
    }
    Py_END_ALLOW_THREADS
    if (status != QUAVERLY_OK) {
        /* Raised before leave(), so that another thread's call cannot take or mix with the pending
           exception. The other methods keep the same order. */
        raise_failure(self, status);
        leave(self);
        return NULL;
    }
    leave(self);
    return PyLong_FromSize_t(filled);
}

/* An exact seek (returning the position, tell()) or an approximate one
 * (returning where it landed). */
static PyObject *seek_to(ReaderObject *self, PyObject *arg, int approximate)
{
    /* A negative or too large number raises here. The all-ones value is also a legal result, so
       the error state tells them apart. */
    unsigned long long position = PyLong_AsUnsignedLongLong(arg);
    if (position == (unsigned long long)-1 && PyErr_Occurred())
        return NULL;
    if (enter(self) < 0)
        return NULL;
    int status;
    uint64_t landed = 0;
    quaverly_reader *reader = self->reader;
    Py_BEGIN_ALLOW_THREADS
    if (approximate)
        status = quaverly_seek_approximate(reader, position, &landed);
    else {
        status = quaverly_seek(reader, position);
        /* Read under the same hold of the lock, so no other call can move the position in between. */
        landed = quaverly_tell(reader);
    }
    Py_END_ALLOW_THREADS
    if (status != QUAVERLY_OK)
        raise_failure(self, status);
    leave(self);
    return status == QUAVERLY_OK ? PyLong_FromUnsignedLongLong(landed) : NULL;
}

static PyObject *Reader_seek(ReaderObject *self, PyObject *arg) { return seek_to(self, arg, 0); }

static PyObject *Reader_seek_approximate(ReaderObject *self, PyObject *arg) { return seek_to(self, arg, 1); }

static PyObject *Reader_tell(ReaderObject *self, PyObject *unused)
{
    (void)unused;
    if (enter(self) < 0)
        return NULL;
    uint64_t here = quaverly_tell(self->reader);
    leave(self);
    return PyLong_FromUnsignedLongLong(here);
}

static PyObject *Reader_length(ReaderObject *self, PyObject *unused)
{
    (void)unused;
    if (enter(self) < 0)
        return NULL;
    int status;
    uint64_t frames = 0;
    Py_BEGIN_ALLOW_THREADS
    status = quaverly_length(self->reader, &frames);
    Py_END_ALLOW_THREADS
    if (status != QUAVERLY_OK) {
        raise_failure(self, status);
        leave(self);
        return NULL;
    }
    leave(self);
    return PyLong_FromUnsignedLongLong(frames);
}

static PyObject *info_dict(const quaverly_info *info)
{
    /* Each format character must match its value in place and width, since variadic arguments are
       not converted: `K` takes an unsigned long long and `I` an unsigned int, hence the casts. `O`
       adds a reference of its own to True or False. */
    return Py_BuildValue(
        "{s:i,s:i,s:i,s:i,s:i,s:O,s:d,s:K,s:O,s:d,s:K,s:i,s:i,s:i,s:O,s:d,s:d,s:d,s:I,s:I,s:K,s:K}",
        "version", info->version, "layer", info->layer, "sample_rate", info->sample_rate, "channels",
        info->channels, "mode", info->mode, "vbr", info->vbr ? Py_True : Py_False, "bitrate_kbps",
        info->bitrate_kbps, "length", (unsigned long long)info->length, "length_exact",
        info->length_exact ? Py_True : Py_False, "duration", info->duration_seconds, "frames",
        (unsigned long long)info->frames, "encoder_delay", info->encoder_delay, "encoder_padding",
        info->encoder_padding, "gapless_source", info->gapless_source, "has_replaygain",
        info->has_replaygain ? Py_True : Py_False, "replaygain_track_db", (double)info->replaygain_track_db,
        "replaygain_album_db", (double)info->replaygain_album_db, "replaygain_peak",
        (double)info->replaygain_peak, "tags", (unsigned)info->tags, "segments", (unsigned)info->segments,
        "crc_checked", (unsigned long long)info->crc_checked, "crc_mismatches",
        (unsigned long long)info->crc_mismatches);
}

/* info(exact): a dict of quaverly_info, with "tag_list" and "segment_list"
 * added; `exact` builds the index first so that the length is counted. */
static PyObject *Reader_info(ReaderObject *self, PyObject *arg)
{
    int exact = PyObject_IsTrue(arg);
    if (exact < 0 || enter(self) < 0)
        return NULL;
    int status = QUAVERLY_OK;
    quaverly_info info;
    /* The count itself is not used: quaverly_length is called for its effect on what
       quaverly_get_info then reports. */
    uint64_t frames;
    quaverly_reader *reader = self->reader;
    Py_BEGIN_ALLOW_THREADS
    if (exact)
        status = quaverly_length(reader, &frames);
    if (status == QUAVERLY_OK)
        status = quaverly_get_info(reader, &info);
    Py_END_ALLOW_THREADS
    if (status != QUAVERLY_OK) {
        raise_failure(self, status);
        leave(self);
        return NULL;
    }
    PyObject *result = info_dict(&info);
    /* Each list is made only if the step before worked. `segments` doubles as the success flag: a
       failure in either loop clears it, which stops both loops and leads to the cleanup branch. */
    PyObject *tags = result ? PyList_New(0) : NULL;
    PyObject *segments = tags ? PyList_New(0) : NULL;
    for (uint32_t i = 0; segments && i < info.tags; i++) {
        quaverly_tag tag;
        if (quaverly_tag_at(reader, i, &tag) != QUAVERLY_OK)
            break;
        PyObject *item = Py_BuildValue("(iKKO)", tag.kind, (unsigned long long)tag.offset,
                                       (unsigned long long)tag.size, tag.damaged ? Py_True : Py_False);
        if (!item || PyList_Append(tags, item) < 0)
            Py_CLEAR(segments);
        Py_XDECREF(item);
    }
    for (uint32_t i = 0; segments && i < info.segments; i++) {
        quaverly_segment segment;
        if (quaverly_segment_at(reader, i, &segment) != QUAVERLY_OK)
            break;
        PyObject *item = Py_BuildValue(
            "(KKKKiiii)", (unsigned long long)segment.offset, (unsigned long long)segment.frames,
            (unsigned long long)segment.start, (unsigned long long)segment.length, segment.sample_rate,
            segment.channels, segment.encoder_delay, segment.encoder_padding);
        if (!item || PyList_Append(segments, item) < 0)
            Py_CLEAR(segments);
        Py_XDECREF(item);
    }
    leave(self);
    if (!segments || PyDict_SetItemString(result, "tag_list", tags) < 0 ||
        PyDict_SetItemString(result, "segment_list", segments) < 0) {
        Py_XDECREF(result);
        Py_XDECREF(tags);
        Py_XDECREF(segments);
        return NULL;
    }
    /* The dict took its own references to both lists, so ours are dropped. */
    Py_DECREF(tags);
    Py_DECREF(segments);
    return result;
}

/* [(name, description, count)] of the kinds that occurred. Lock held. */
static PyObject *diagnostics_list(quaverly_reader *reader)
{
    /* `list` also controls the loop: a failed creation or append leaves it NULL, which ends the
       loop and returns NULL with the exception set. */
    PyObject *list = PyList_New(0);
    const int32_t kinds = quaverly_diagnostic_kinds();
    for (int32_t kind = 0; list && kind < kinds; kind++) {
        uint64_t count = quaverly_diagnostic_count(reader, kind);
        if (!count)
            continue;
        const char *name = quaverly_diagnostic_name(kind);
        const char *description = quaverly_diagnostic_description(kind);
        /* Py_BuildValue turns a NULL string into None; the fallbacks keep both fields text. */
        PyObject *item = Py_BuildValue("(ssK)", name ? name : "unknown", description ? description : "",
                                       (unsigned long long)count);
        if (!item || PyList_Append(list, item) < 0)
            Py_CLEAR(list);
        Py_XDECREF(item);
    }
    return list;
}

static PyObject *Reader_diagnostics(ReaderObject *self, PyObject *unused)
{
    (void)unused;
    if (enter(self) < 0)
        return NULL;
    PyObject *result = diagnostics_list(self->reader);
    leave(self);
    return result;
}

static PyObject *Reader_save_index(ReaderObject *self, PyObject *unused)
{
    (void)unused;
    if (enter(self) < 0)
        return NULL;
    /* Works in two passes: a call without a buffer gives the size, a second one fills a bytes
       object of that size. The lock spans both, so no other call on this handle comes between
       them. */
    size_t size = 0;
    int status;
    quaverly_reader *reader = self->reader;
    Py_BEGIN_ALLOW_THREADS
    status = quaverly_save_index(reader, NULL, 0, &size);
    Py_END_ALLOW_THREADS
    PyObject *bytes = NULL;
    if (status == QUAVERLY_OK) {
        /* Writing into a bytes object is allowed only while it is new and nobody else has seen it. */
        bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
        if (bytes) {
            char *buffer = PyBytes_AS_STRING(bytes);
            Py_BEGIN_ALLOW_THREADS
            status = quaverly_save_index(reader, buffer, size, &size);
            Py_END_ALLOW_THREADS
            if (status != QUAVERLY_OK)
                Py_CLEAR(bytes);
        }
    }
    /* If the allocation failed, the status is still OK and Python's exception is already set, so
       only a library failure is raised here. `bytes` is NULL in both cases. */
    if (status != QUAVERLY_OK)
        raise_failure(self, status);
    leave(self);
    return bytes;
}

static PyObject *Reader_load_index(ReaderObject *self, PyObject *arg)
{
    Py_buffer data;
    /* The export pins the memory while the GIL is free: a bytearray, for one, cannot be resized
       during the load. It must be released on each way out. */
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0)
        return NULL;
    if (enter(self) < 0) {
        PyBuffer_Release(&data);
        return NULL;
    }
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = quaverly_load_index(self->reader, data.buf, (size_t)data.len);
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&data);
    if (status != QUAVERLY_OK)
        raise_failure(self, status);
    leave(self);
    if (status != QUAVERLY_OK)
        return NULL;
    Py_RETURN_NONE;
}

static PyObject *Reader_close(ReaderObject *self, PyObject *unused)
{
    (void)unused;
    /* Takes the lock by hand, because enter() refuses a closed reader and closing twice has to be
       allowed. Waiting for the lock keeps the reader from being freed under a call in another
       thread. */
    if (!PyThread_acquire_lock(self->lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(self->lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
    release_source(self);
    PyThread_release_lock(self->lock);
    Py_RETURN_NONE;
}

static PyObject *Reader_get_closed(ReaderObject *self, void *unused)
{
    (void)unused;
    /* Takes no lock, so it does not wait for a read in another thread. An object that never opened
       counts as closed too. */
    return PyBool_FromLong(self->reader == NULL);
}

static PyObject *Reader_get_sample_rate(ReaderObject *self, void *unused)
{
    (void)unused;
    return PyLong_FromLong(self->sample_rate);
}

static PyObject *Reader_get_channels(ReaderObject *self, void *unused)
{
    (void)unused;
    return PyLong_FromLong(self->channels);
}

static PyObject *Reader_get_seekable(ReaderObject *self, void *unused)
{
    (void)unused;
    return PyBool_FromLong(self->seekable);
}

/* The flag must agree with how a function uses its second parameter: METH_O passes the argument
   itself, METH_VARARGS a tuple. The casts hide a mismatch from the compiler. */
static PyMethodDef Reader_methods[] = {
    {"read", (PyCFunction)Reader_read, METH_VARARGS,
     "read(frames, format) -> array of up to `frames` frames (all that are left when < 0)"},
    {"readinto", (PyCFunction)Reader_readinto, METH_O,
     "readinto(array) -> frames read into the front of a (frames, channels) int16 or float32 array"},
    {"seek", (PyCFunction)Reader_seek, METH_O, "seek(position) -> position: exact"},
    {"seek_approximate", (PyCFunction)Reader_seek_approximate, METH_O,
     "seek_approximate(position) -> the estimated position landed on"},
    {"tell", (PyCFunction)Reader_tell, METH_NOARGS, "tell() -> the position of the next frame read"},
    {"length", (PyCFunction)Reader_length, METH_NOARGS, "length() -> the exact length in frames"},
    {"info", (PyCFunction)Reader_info, METH_O, "info(exact) -> dict"},
    {"diagnostics", (PyCFunction)Reader_diagnostics, METH_NOARGS,
     "diagnostics() -> [(name, description, count)] of what occurred so far"},
    {"save_index", (PyCFunction)Reader_save_index, METH_NOARGS, "save_index() -> bytes"},
    {"load_index", (PyCFunction)Reader_load_index, METH_O, "load_index(bytes)"},
    {"close", (PyCFunction)Reader_close, METH_NOARGS, "close()"},
    {NULL, NULL, 0, NULL},
};

/* The NULL setters make these attributes read-only. */
static PyGetSetDef Reader_getset[] = {
    {"closed", (getter)Reader_get_closed, NULL, "whether the reader is closed", NULL},
    {"sample_rate", (getter)Reader_get_sample_rate, NULL, "the output's rate in Hz", NULL},
    {"channels", (getter)Reader_get_channels, NULL, "the output's channels", NULL},
    {"seekable", (getter)Reader_get_seekable, NULL, "whether the source allows seeking", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

/* Without the base-type flag Python code cannot subclass this type. PyType_Ready fills in the
   remaining slots at import. */
static PyTypeObject ReaderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "quaverly._quaverly.RawReader",
    .tp_basicsize = sizeof(ReaderObject),
    .tp_dealloc = (destructor)Reader_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "RawReader(source, *, gapless=True, conceal_crc_errors=False, index_at_open=False)\n\n"
              "The C interface's reader; quaverly.Reader wraps it.",
    .tp_methods = Reader_methods,
    .tp_getset = Reader_getset,
    .tp_init = (initproc)Reader_init,
    .tp_new = Reader_new,
};

/* decode(source, format, start, length, gapless) -> (array, rate, diagnostics):
 * the whole call in C, for the least overhead. */
static PyObject *module_decode(PyObject *module, PyObject *args)
{
    (void)module;
    PyObject *source, *format_object, *length_object;
    unsigned long long start;
    int gapless;
    if (!PyArg_ParseTuple(args, "OOKOp", &source, &format_object, &start, &length_object, &gapless))
        return NULL;
    int format = parse_format(format_object);
    if (format < 0)
        return NULL;
    /* -1 tells read_frames to read all that is left, and None maps to it. A negative number from
       the caller is refused rather than taken to mean the same. */
    Py_ssize_t length = -1;
    if (length_object != Py_None) {
        length = PyLong_AsSsize_t(length_object);
        if (length == -1 && PyErr_Occurred())
            return NULL;
        if (length < 0) {
            PyErr_SetString(PyExc_ValueError, "length must not be negative");
            return NULL;
        }
    }
    /* Calling the type as Python would reuses Reader_init with its cleanup on failure. gapless has
       to go by keyword there. */
    PyObject *init_args = Py_BuildValue("(O)", source);
    PyObject *init_kwargs = init_args ? Py_BuildValue("{s:O}", "gapless", gapless ? Py_True : Py_False) : NULL;
    ReaderObject *self = init_kwargs ? (ReaderObject *)PyObject_Call((PyObject *)&ReaderType, init_args,
                                                                     init_kwargs)
                                     : NULL;
    Py_XDECREF(init_args);
    Py_XDECREF(init_kwargs);
    if (!self)
        return NULL;
    /* No other code has this handle, so the calls below do without enter() and leave(). The three
       results start as NULL so that `done` can be reached from any point. */
    PyObject *samples = NULL, *diagnostics = NULL, *result = NULL;
    if (start > 0) {
        int status;
        quaverly_reader *reader = self->reader;
        Py_BEGIN_ALLOW_THREADS
        status = quaverly_seek(reader, start);
        Py_END_ALLOW_THREADS
        if (status != QUAVERLY_OK) {
            raise_failure(self, status);
            goto done;
        }
    }
    samples = read_frames(self, length, length < 0 ? length_hint(self) : 0, format);
    if (!samples)
        goto done;
    /* Taken after the read, so that it includes what decoding met. */
    diagnostics = diagnostics_list(self->reader);
    /* The tuple takes its own references, so those held here are dropped below on success as well. */
    if (diagnostics)
        result = Py_BuildValue("(OiO)", samples, self->sample_rate, diagnostics);
done:
    Py_XDECREF(samples);
    Py_XDECREF(diagnostics);
    release_source(self);
    Py_DECREF(self);
    return result;
}

static PyObject *module_version(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    return PyUnicode_FromString(quaverly_version());
}

static PyObject *module_error_message(PyObject *module, PyObject *arg)
{
    (void)module;
    long status = PyLong_AsLong(arg);
    if (status == -1 && PyErr_Occurred())
        return NULL;
    return PyUnicode_FromString(quaverly_error_message((int)status));
}

static PyMethodDef module_methods[] = {
    {"decode", module_decode, METH_VARARGS, "decode(source, format, start, length, gapless)"},
    {"version", module_version, METH_NOARGS, "the C library's version"},
    {"error_message", module_error_message, METH_O, "the library's text for a status"},
    {NULL, NULL, 0, NULL},
};

/* The -1 says that the module keeps its state in globals, here make_error, and so does not support
   several interpreters. */
static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "quaverly._quaverly", "The C interface of libquaverly-stream.", -1, module_methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__quaverly(void)
{
    /* Loads NumPy's function table, without which the PyArray_ calls have nothing to go through.
       On failure the macro itself returns NULL from this function. */
    import_array();
    PyObject *errors = PyImport_ImportModule("quaverly._errors");
    if (!errors)
        return NULL;
    make_error = PyObject_GetAttrString(errors, "_make");
    Py_DECREF(errors);
    if (!make_error)
        return NULL;
    /* Must come before the type is used or handed to the module. */
    if (PyType_Ready(&ReaderType) < 0)
        return NULL;
    PyObject *module = PyModule_Create(&module_definition);
    if (!module)
        return NULL;
    /* On success PyModule_AddObject takes over a reference, so the static type is given one to
       spend. */
    Py_INCREF(&ReaderType);
    if (PyModule_AddObject(module, "RawReader", (PyObject *)&ReaderType) < 0 ||
        PyModule_AddIntConstant(module, "S16", QUAVERLY_S16) < 0 ||
        PyModule_AddIntConstant(module, "F32", QUAVERLY_F32) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
