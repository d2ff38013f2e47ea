// A Morvane receiver on Go's net/http alone: saves every form field it is
// posted under the field's exact name in FOLDER and answers 200 once all
// are saved; a name that could leave the folder, or a body the parser
// can't read, gets 400, so the service keeps the file.
//
//	go build -o morvane-receiver receiver.go && ./morvane-receiver PORT FOLDER
//
// r.MultipartReader hands over each part's bytes as they came, which are
// copied to disk as they arrive (any size, in constant memory), and the
// name as its bytes. r.ParseMultipartForm is exact too, but holds plain
// fields in memory and fails beyond its maxMemory + 10 MB: check its
// error, as r.FormValue alone turns a failed parse into an empty value.
package main

import (
	"fmt"
	"io"
	"log"
	"net/http"
	"os"
	"path/filepath"
	"strings"
)

func unsafe(name string) bool {
	return name == "" || name == "." || name == ".." || strings.ContainsAny(name, "/\\\x00")
}

type saved struct{ name, temp string }

func receive(folder string, r *http.Request) (fields []saved, status int, err error) {
	defer func() {
		if err != nil {
			for _, f := range fields {
				os.Remove(f.temp)
			}
		}
	}()
	reader, err := r.MultipartReader()
	if err != nil {
		return nil, http.StatusBadRequest, err
	}
	for {
		part, err := reader.NextPart()
		if err == io.EOF {
			return fields, http.StatusOK, nil
		}
		if err != nil {
			return fields, http.StatusBadRequest, err
		}
		name := part.FormName()
		if part.FileName() != "" || unsafe(name) {
			return fields, http.StatusBadRequest, fmt.Errorf("unsafe field name %q or a file part", name)
		}
		out, err := os.CreateTemp(folder, ".receiving-")
		if err != nil {
			return fields, http.StatusInternalServerError, err
		}
		fields = append(fields, saved{name, out.Name()})
		_, err = io.Copy(out, part)
		if closeErr := out.Close(); err == nil {
			err = closeErr
		}
		if err != nil {
			return fields, http.StatusBadRequest, err
		}
	}
}

func main() {
	if len(os.Args) != 3 {
		log.Fatal("usage: morvane-receiver PORT FOLDER")
	}
	folder, err := filepath.Abs(os.Args[2])
	if err != nil {
		log.Fatal(err)
	}
	http.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		if r.Method != http.MethodPost {
			http.Error(w, "only POST is taken here", http.StatusMethodNotAllowed)
			return
		}
		fields, status, err := receive(folder, r)
		if err == nil && len(fields) == 0 {
			status, err = http.StatusBadRequest, fmt.Errorf("no form field in the body")
		}
		if err != nil {
			http.Error(w, "refused: "+err.Error(), status)
			return
		}
		for _, f := range fields {
			os.Chmod(f.temp, 0o644)
			if err := os.Rename(f.temp, filepath.Join(folder, f.name)); err != nil {
				http.Error(w, "could not save: "+err.Error(), http.StatusInternalServerError)
				return
			}
		}
		fmt.Fprintf(w, "saved %d field(s)\n", len(fields))
	})
	log.Fatal(http.ListenAndServe("127.0.0.1:"+os.Args[1], nil))
}
